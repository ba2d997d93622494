// What differs between the compilers the tree is built with, in one place.
#pragma once

// Lets the compiler check a printf-style format against its arguments
// where it can (GCC, Clang, MinGW); elsewhere it changes nothing.
#if defined(__GNUC__) || defined(__clang__)
#define COMDRIVE_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define COMDRIVE_PRINTF_FORMAT(formatIndex, firstArgument)
#endif
