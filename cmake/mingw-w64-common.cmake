# Cross-building the Windows programs with MinGW-w64 on Linux, for the
# target the including toolchain file names in COMDRIVE_MINGW_TARGET
# (x86_64-w64-mingw32 or i686-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${COMDRIVE_MINGW_TARGET}")
# The POSIX thread model: the standard library's threads and mutexes, which
# GoogleTest needs, exist only there.
set(CMAKE_C_COMPILER ${COMDRIVE_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${COMDRIVE_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${COMDRIVE_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${COMDRIVE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One file that runs on any Windows PC: the C++ and GCC runtimes linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
