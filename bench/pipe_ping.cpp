// The far end of a virtual machine's serial port offered as a named pipe,
// for the Windows figures: makes \\.\pipe\NAME, waits for comdrive to
// connect, sends COUNT PINGs one after another, prints the median
// turnaround in milliseconds, and keeps the pipe open and quiet for three
// seconds more (the server's idle time is measured meanwhile).
// Usage: pipe-ping.exe \\.\pipe\NAME COUNT
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool ReadAll(HANDLE pipe, unsigned char* out, DWORD size) {
  for (DWORD got = 0; got < size;) {
    DWORD n = 0;
    if (!ReadFile(pipe, out + got, size - got, &n, nullptr) || n == 0) return false;
    got += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pipe-ping \\\\.\\pipe\\NAME COUNT\n");
    return 2;
  }
  int count = std::atoi(argv[2]);
  HANDLE pipe = CreateNamedPipeA(argv[1], PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "pipe-ping: cannot make %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
    std::fprintf(stderr, "pipe-ping: no connection: error %lu\n", GetLastError());
    return 1;
  }
  // A PING is eight zero bytes and their checksum; its reply, an ACK, as long.
  const unsigned char ping[9] = {};
  unsigned char reply[9];
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> ms;
  for (int i = 0; i <= count; ++i) {
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&start);
    DWORD put = 0;
    if (!WriteFile(pipe, ping, sizeof ping, &put, nullptr) || !ReadAll(pipe, reply, sizeof reply) || reply[0] != 15) {
      std::fprintf(stderr, "pipe-ping: PING %d not answered: error %lu\n", i, GetLastError());
      return 1;
    }
    QueryPerformanceCounter(&end);
    // The first one also waits for the server's start.
    if (i > 0) ms.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f\n", ms.empty() ? 0.0 : ms[ms.size() / 2]);
  std::fflush(stdout);
  Sleep(3000);
  CloseHandle(pipe);
  return 0;
}
