// In-memory stand-ins for the serial device, the clock, the log and the
// keyboard, so tests can script bytes and keys, drive time and read what was
// printed.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/log_stream.h"
#include "platform/serial_device.h"

namespace comdrive::testing {

class FakeSerialDevices : public SerialDevices {
 public:
  std::int32_t Open(const char* name) override {
    opened.push_back(name);
    if (failOpen || openHandle != kInvalidHandle) return kInvalidHandle;
    openHandle = nextHandle++;
    return openHandle;
  }
  bool ApplySettings(std::int32_t, const LineSettings& s) override {
    settings = s;
    ++settingsCalls;
    return !rejectSettings;
  }
  bool ApplyTimeouts(std::int32_t, const LineTimeouts& t) override {
    timeouts = t;
    ++timeoutCalls;
    return !rejectTimeouts;
  }
  int ReadSome(std::int32_t handle, std::uint8_t* buffer, int size) override {
    if (handle != openHandle) return -1;
    int n = 0;
    while (n < size && !input.empty() && (runLimit == 0 || n < runLimit)) {
      buffer[n++] = input.front();
      input.pop_front();
    }
    ++reads;
    return n;
  }
  int WriteSome(std::int32_t handle, const std::uint8_t* buffer, int size) override {
    if (handle != openHandle) return -1;
    if (refuseWrites) return 0;
    output.insert(output.end(), buffer, buffer + size);
    ++writes;
    return size;
  }
  // Never waits: a script has no more to come, so a wait ends as a time-out
  // would, reporting only what is ready now.
  unsigned Wait(std::int32_t handle, unsigned want, int) override {
    ++waits;
    unsigned events = attention ? kWaitAttention : 0u;
    if (handle != openHandle) return events;
    if ((want & kWaitLineIn) && !input.empty()) events |= kWaitLineIn;
    if ((want & kWaitLineOut) && !refuseWrites) events |= kWaitLineOut;
    return events;
  }
  const char* FailureText() const override { return failOpen ? "scripted failure" : ""; }
  void DiscardInput(std::int32_t handle) override {
    if (handle == openHandle) input.clear();
  }
  void Close(std::int32_t handle) override {
    if (handle == openHandle) openHandle = kInvalidHandle;
    ++closes;
  }
  std::uint32_t TakeLineErrors(std::int32_t) override {
    std::uint32_t w = lineErrors;
    lineErrors = 0;
    return w;
  }

  void Feed(const std::vector<std::uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

  std::deque<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  std::vector<std::string> opened;
  bool failOpen = false;
  bool rejectSettings = false;
  bool rejectTimeouts = false;
  bool refuseWrites = false;
  bool attention = false;  // a key or a stop is waiting
  int runLimit = 0;        // most bytes one read hands over; 0 no limit
  int reads = 0;
  int writes = 0;
  int waits = 0;
  std::int32_t openHandle = kInvalidHandle;
  std::int32_t nextHandle = 3;
  int settingsCalls = 0;
  int timeoutCalls = 0;
  int closes = 0;
  std::uint32_t lineErrors = 0;
  LineSettings settings;
  LineTimeouts timeouts;
};

class FakeClock : public Clock {
 public:
  TimeMark Now() override { return TimeMark{static_cast<std::int32_t>(ms / 1000), static_cast<std::int32_t>(ms % 1000)}; }
  void Advance(long long delta) { ms += delta; }
  long long ms = 1'000'000;
};

class MemoryLog : public LogStream {
 public:
  void Write(const char* t, std::size_t n) override { text.append(t, n); }
  void Flush() override { ++flushes; }
  std::string Take() {
    std::string s;
    s.swap(text);
    return s;
  }
  std::string text;
  int flushes = 0;
};

// Key bytes as a terminal would deliver them; an empty queue is a wait that
// runs out.
class FakeConsole : public Console {
 public:
  void EnterKeyMode() override {}
  void RestoreKeyMode() override {}
  bool InputWaiting() override { return !bytes.empty(); }
  int ReadInputByte(int timeoutMs) override {
    waits.push_back(timeoutMs);
    if (bytes.empty()) return -1;
    int b = bytes.front();
    bytes.pop_front();
    return b;
  }
  void ClearScreen() override {}
  bool ShowStatus(const char*) override { return false; }
  void ClearStatus() override {}
  bool KeysComeWhole() const override { return whole; }
  std::deque<int> bytes;
  bool whole = false;
  std::vector<int> waits;
};

}  // namespace comdrive::testing
