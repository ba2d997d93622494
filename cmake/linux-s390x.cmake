# Linux on IBM Z: a 64-bit big-endian CPU, built to check byte order.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(COMDRIVE_CROSS_TRIPLET s390x-linux-gnu)
set(COMDRIVE_DEBIAN_ARCH s390x)
set(COMDRIVE_QEMU_CPU s390x)
set(COMDRIVE_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
