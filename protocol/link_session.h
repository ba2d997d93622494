// What the link engine and the request handlers share while the link runs:
// the log and its report level, the running totals, the file the status
// line follows and when each slot was last used.
#pragma once

#include <cstdint>

#include "drives/names.h"
#include "files/file_table.h"
#include "platform/clock.h"
#include "platform/log_stream.h"
#include "protocol/log_text.h"
#include "serial/channel_table.h"

namespace comdrive {

// The file of the status line, from its OPEN or CREA until its CLOS.
struct FollowedFile {
  std::int32_t slot = -1;     // -1: none
  std::int64_t moved = 0;     // bytes moved by the requests that are over
  std::int64_t size = -1;     // at OPEN; -1: being written
  std::uint32_t serial = 0;   // changes with each file
  char label[kPathSize * 8 + 16] = "";  // room for a path and a host name, both escaped
};

struct LinkSession {
  explicit LinkSession(Clock& c) : clock(c) {}

  void MarkTime(TimeMark& mark) { mark = clock.Now(); }
  std::int32_t ElapsedMs(const TimeMark& mark) const {
    return static_cast<std::int32_t>(MsOf(clock.Now()) - MsOf(mark));
  }

  Clock& clock;
  LogStream* log = nullptr;
  ChannelIndex channel = 0;
  // At report level ALL (1) every request and every failure's reason is
  // logged; at MINIMUM (0) the few lines of the main requests.
  std::uint16_t reportLevel = 0;
  // Running totals for the log, counted as a DOS client counts sizes:
  // unsigned 32-bit, wrapping.
  std::uint32_t totalRead = 0;
  std::uint32_t totalWritten = 0;
  FollowedFile followed;
  // When each slot was last opened or used, for the line that tells of
  // every slot taken; whether that line was given since a slot last freed.
  TimeMark slotUsed[kFileSlotCount] = {};
  bool slotsTakenTold = false;
  // Since the last OPEN or CREA, for the time CLOS logs.
  TimeMark transferMark{};
  bool transferMarked = false;
};

// A name or path from the client as the log and the status line show it:
// as the host spells it, control bytes escaped.
inline Shown Said(const FileTable& files, const char* text) {
  return Shown(files.Tree().HostSpelling(text).c_str());
}

}  // namespace comdrive
