// The names of TCP lines, the same on every system:
//   tcp:HOST:PORT            connect to an emulator's serial server
//   tcp-listen:[ADDR:]PORT   wait for one connection at a time, on
//                            127.0.0.1 unless an address is given
// either with ",nullmodem", ",telnet", ",rfc2217" or ",raw" after it for the
// framing.
#pragma once

#include <string>

namespace comdrive {

bool IsSocketLineName(const char* name);

// The host and port a TCP line's name gives ("[::1]" loses its brackets);
// false when it names no TCP line or lacks a part.
bool SplitSocketLineName(const char* name, bool& listening, std::string& host, std::string& port);

}  // namespace comdrive
