# Compiling and linking the programs for macOS on Linux with zig's C++
# toolchain, which carries macOS's C headers and its own libc++.
# COMDRIVE_ZIG_WRAPPERS names a folder with `c++`, `ar` and `ranlib`
# starting `zig c++ -target ARCH-macos`, `zig ar` and `zig ranlib`
# (scripts/test makes them); COMDRIVE_MACOS_ARCH is x86_64 or aarch64.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${COMDRIVE_MACOS_ARCH})
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES COMDRIVE_ZIG_WRAPPERS COMDRIVE_MACOS_ARCH)
set(CMAKE_CXX_COMPILER ${COMDRIVE_ZIG_WRAPPERS}/c++)
set(CMAKE_AR ${COMDRIVE_ZIG_WRAPPERS}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${COMDRIVE_ZIG_WRAPPERS}/ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
