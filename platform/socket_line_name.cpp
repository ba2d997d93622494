#include "platform/socket_line_name.h"

#include <cstring>

namespace comdrive {

bool IsSocketLineName(const char* name) {
  return name != nullptr && (std::strncmp(name, "tcp:", 4) == 0 || std::strncmp(name, "tcp-listen:", 11) == 0);
}

bool SplitSocketLineName(const char* name, bool& listening, std::string& host, std::string& port) {
  if (!IsSocketLineName(name)) return false;
  listening = std::strncmp(name, "tcp-listen:", 11) == 0;
  std::string rest = listening ? name + 11 : name + 4;
  // A framing word after a comma is the channel table's.
  rest = rest.substr(0, rest.find(','));
  std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) {
    if (!listening) return false;
    host = "127.0.0.1";  // only this machine, unless an address is given
    port = rest;
  } else {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !port.empty();
}

}  // namespace comdrive
