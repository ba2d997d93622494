#include "serial/line_status.h"

namespace comdrive {

namespace {

// Each line error, the bit that stands for it in the printed status word
// (the word keeps the coding operators know from the port's own report)
// and its label.
struct StatusFlag {
  std::uint32_t error;
  std::uint32_t wordBit;
  const char* label;
};

// Report order: five labels on the first line, six on the second.
constexpr StatusFlag kFlags[11] = {
    {kLineBreak, 0x0010, "BREAK    "},         {kLineNotSelected, 0x0800, "DNS      "},
    {kLineFraming, 0x0008, "FRAME    "},       {kLineDeviceIo, 0x0400, "IOE      "},
    {kLineModeRefused, 0x8000, "MODE     "},   {kLineOutOfPaper, 0x1000, "OOP      "},
    {kLineOverrun, 0x0002, "OVERRUN  "},       {kLineDeviceTimeout, 0x0200, "PTO      "},
    {kLineInputOverflow, 0x0001, "RXOVER   "}, {kLineParity, 0x0004, "RXPARITY "},
    {kLineOutputFull, 0x0100, "TXFULL   "},
};

}  // namespace

void PrintLineStatus(std::uint32_t errors, LogStream& out) {
  const char* t[11];
  std::uint32_t word = 0;
  for (int i = 0; i < 11; ++i) {
    bool seen = (errors & kFlags[i].error) != 0;
    t[i] = seen ? kFlags[i].label : "";
    if (seen) word |= kFlags[i].wordBit;
  }
  out.Printf("STATUS= %08lX %s%s%s%s%s\n        %s%s%s%s%s%s\n", static_cast<unsigned long>(word), t[0], t[1], t[2],
             t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10]);
}

std::uint16_t ReportLineStatus(ChannelTable& channels, ChannelIndex channel, LogStream& out) {
  bool com = channel >= 2 && channel < kChannelCount;
  std::uint32_t errors = 0;
  if (channel >= 0 && channel < kChannelCount) {
    std::int32_t handle = channels.Record(channel).handle;
    if (handle != kInvalidHandle) errors = channels.Devices().TakeLineErrors(handle);
  }
  PrintLineStatus(errors, out);
  // A framed TCP peer may tell of its own port: shown after the report.
  char peer[96];
  channels.DescribePeer(channel, peer, sizeof peer);
  if (peer[0] != '\0') out.Printf("PEER: %s\n", peer);
  return com ? 1 : 0;
}

}  // namespace comdrive
