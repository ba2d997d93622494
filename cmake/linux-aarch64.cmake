# Linux on 64-bit ARM (Raspberry Pi 3 and later with a 64-bit system).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(COMDRIVE_CROSS_TRIPLET aarch64-linux-gnu)
set(COMDRIVE_DEBIAN_ARCH arm64)
set(COMDRIVE_QEMU_CPU aarch64)
set(COMDRIVE_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
