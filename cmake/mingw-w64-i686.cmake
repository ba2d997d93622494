# The 32-bit Windows programs, for older PCs.
set(COMDRIVE_MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
