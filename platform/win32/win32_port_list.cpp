// Serial ports as Windows knows them: the SERIALCOMM map the port drivers
// fill in (every port present, by its COM name), and the Ports class of
// the device manager for each one's friendly name and driver service.
// Whether a port is held is seen by opening it for a moment, as Windows
// gives a port to one program at a time.
#include <windows.h>
#include <setupapi.h>

#include "platform/port_list.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/win32/wide_text.h"

namespace comdrive {

namespace {

// The device manager's class of serial and parallel ports.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string Utf8(const wchar_t* text) {
  std::string out;
  return Utf8FromWide(text, out) ? out : std::string();
}

SerialPortInfo& PortNamed(std::vector<SerialPortInfo>& ports, const std::string& name) {
  for (SerialPortInfo& p : ports) {
    if (_stricmp(p.device.c_str(), name.c_str()) == 0) return p;
  }
  ports.push_back(SerialPortInfo{name, "", "", ""});
  return ports.back();
}

void ReadSerialComm(std::vector<SerialPortInfo>& ports) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    wchar_t data[256];
    DWORD nameLen = 256;
    DWORD dataLen = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    LONG r = RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataLen / sizeof(wchar_t)] = L'\0';
    PortNamed(ports, Utf8(data));
  }
  RegCloseKey(key);
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t text[512] = L"";
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                         sizeof text - sizeof(wchar_t), nullptr) ||
      type != REG_SZ) {
    return "";
  }
  return Utf8(text);
}

void ReadDeviceManager(std::vector<SerialPortInfo>& ports) {
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t name[64] = L"";
    DWORD length = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    LONG r = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &length);
    RegCloseKey(key);
    // Printer ports share the class; only COM ports are served.
    if (r != ERROR_SUCCESS || type != REG_SZ || _wcsnicmp(name, L"COM", 3) != 0) continue;
    name[length / sizeof(wchar_t)] = L'\0';
    SerialPortInfo& port = PortNamed(ports, Utf8(name));
    // The friendly name stays with the adapter ("USB Serial Port (COM5)",
    // with its make where the driver gives one); else where it is plugged in.
    port.stable = Property(set, device, SPDRP_FRIENDLYNAME);
    if (port.stable.empty()) port.stable = Property(set, device, SPDRP_LOCATION_INFORMATION);
    port.driver = Property(set, device, SPDRP_SERVICE);
  }
  SetupDiDestroyDeviceInfoList(set);
}

std::string Holder(const std::string& port) {
  std::string path = "\\\\.\\" + port;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return "";
  }
  DWORD err = GetLastError();
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) return "held by another program";
  return "";
}

}  // namespace

std::vector<SerialPortInfo> FindSerialPorts(const char*) {
  std::vector<SerialPortInfo> ports;
  ReadSerialComm(ports);
  ReadDeviceManager(ports);
  for (SerialPortInfo& p : ports) p.heldBy = Holder(p.device);
  // COM2 before COM10.
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return std::atoi(a.device.c_str() + 3) < std::atoi(b.device.c_str() + 3);
  });
  return ports;
}

}  // namespace comdrive
