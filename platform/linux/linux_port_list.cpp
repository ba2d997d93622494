// Serial ports as the kernel shows them: every tty in sysfs that sits on a
// device (consoles and pseudo-terminals do not), without the placeholders
// a serial driver keeps for ports it did not find (type 0); the stable
// names udev makes under /dev/serial; holders seen in /proc or by a lock.
#include "platform/port_list.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/posix/port_list_common.h"

namespace comdrive {

namespace {

namespace fs = std::filesystem;

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The by-id name of the tty, else its by-path name; "" when udev made none.
std::string StableName(const std::string& root, const std::string& tty) {
  for (const char* kind : {"by-id", "by-path"}) {
    std::error_code ec;
    fs::path dir = fs::path(root + "/dev/serial") / kind;
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      std::error_code linkEc;
      fs::path target = fs::read_symlink(e.path(), linkEc);
      if (!linkEc && target.filename() == tty) found.push_back(std::string("/dev/serial/") + kind + "/" + e.path().filename().string());
    }
    if (!found.empty()) {
      std::sort(found.begin(), found.end());
      return found.front();
    }
  }
  return "";
}

// Who has the device open, as far as this user may look into /proc; a
// lock file that names a live process stands for its holder otherwise.
std::string Holder(const std::string& root, const std::string& device) {
  std::error_code ec;
  std::string self = std::to_string(getpid());
  for (const fs::directory_entry& p : fs::directory_iterator(fs::path(root + "/proc"), ec)) {
    std::string pid = p.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code fdEc;
    for (const fs::directory_entry& fd : fs::directory_iterator(p.path() / "fd", fdEc)) {
      std::error_code linkEc;
      if (fs::read_symlink(fd.path(), linkEc) == device && !linkEc) {
        std::string name = FirstLine(p.path() / "comm");
        return "held by " + (name.empty() ? std::string("process ") + pid : name + " (process " + pid + ")");
      }
    }
  }
  return LockHolder(root, device);
}

// The driver of the device a tty sits on. Newer kernels put a port and its
// controller on a bus of their own (serial-base) below the device the
// hardware driver runs: those steps are passed over.
std::string DriverOf(fs::path device) {
  for (int up = 0; up < 3; ++up) {
    std::error_code ec;
    fs::path driver = fs::read_symlink(device / "driver", ec);
    if (ec) return "";
    if (driver.parent_path().parent_path().filename() != "serial-base") return driver.filename().string();
    device /= "..";
  }
  return "";
}

}  // namespace

std::vector<SerialPortInfo> FindSerialPorts(const char* systemRoot) {
  std::string root = systemRoot;
  std::vector<SerialPortInfo> ports;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(root + "/sys/class/tty"), ec)) {
    std::string tty = e.path().filename().string();
    std::error_code devEc;
    if (!fs::exists(e.path() / "device", devEc)) continue;
    if (fs::exists(e.path() / "type", devEc) && FirstLine(e.path() / "type") == "0") continue;
    SerialPortInfo info;
    info.device = "/dev/" + tty;
    info.driver = DriverOf(e.path() / "device");
    info.stable = StableName(root, tty);
    info.heldBy = Holder(root, info.device);
    ports.push_back(info);
  }
  SortPorts(ports);
  return ports;
}

}  // namespace comdrive
