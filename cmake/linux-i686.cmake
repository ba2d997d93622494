# Linux on 32-bit x86 PCs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(COMDRIVE_CROSS_TRIPLET i686-linux-gnu)
set(COMDRIVE_DEBIAN_ARCH i386)
set(COMDRIVE_QEMU_CPU i386)
set(COMDRIVE_CROSS_LOADER ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
