// The operator's view of the port's line errors since the last look.
#pragma once

#include <cstdint>

#include "platform/log_stream.h"
#include "serial/channel_table.h"

namespace comdrive {

// Prints the two-line report of line errors (LineError bits): the status
// word in hex, then the name of each error seen.
void PrintLineStatus(std::uint32_t errors, LogStream& out);

// Reads and clears the channel's line errors and prints them. Returns 1 for a
// COM channel, else 0; the report is printed either way (word 0 when the
// state cannot be read).
std::uint16_t ReportLineStatus(ChannelTable& channels, ChannelIndex channel, LogStream& out);

}  // namespace comdrive
