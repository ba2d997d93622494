# Linux on 32-bit ARM with hardware floating point (Raspberry Pi OS 32-bit).
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(COMDRIVE_CROSS_TRIPLET arm-linux-gnueabihf)
set(COMDRIVE_DEBIAN_ARCH armhf)
set(COMDRIVE_QEMU_CPU arm)
set(COMDRIVE_CROSS_LOADER ld-linux-armhf.so.3)
# GCC notes every call whose argument passing changed in GCC 7.1; nothing
# here is linked with code built before it.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
