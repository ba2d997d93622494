// The system's text for a Windows error code, on one line.
#pragma once

#include <cstddef>
#include <windows.h>

namespace comdrive {

void SystemErrorText(DWORD code, char* out, std::size_t size);

}  // namespace comdrive
