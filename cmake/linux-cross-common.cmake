# Cross-building the Linux programs for another CPU with Debian's cross
# compilers (g++-TRIPLET), for the target the including toolchain file names:
# COMDRIVE_CROSS_TRIPLET, the Debian architecture COMDRIVE_DEBIAN_ARCH, and
# for running the programs here qemu-user's COMDRIVE_QEMU_CPU and the
# target's dynamic loader COMDRIVE_CROSS_LOADER.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${COMDRIVE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${COMDRIVE_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${COMDRIVE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Each program runs under qemu-user started explicitly (the machine's binfmt
# registrations are left alone), through the target's loader with its
# libraries. qemu's -L would do the same but also shows the target's root
# in place of the host's "/" to the program, which a server that walks its
# served folders from "/" must not see.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${COMDRIVE_QEMU_CPU} /usr/${COMDRIVE_CROSS_TRIPLET}/lib/${COMDRIVE_CROSS_LOADER}
    --library-path /usr/${COMDRIVE_CROSS_TRIPLET}/lib)
