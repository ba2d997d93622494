#include "serial/line_status.h"

namespace comdrive {

namespace {

struct StatusFlag {
  std::uint32_t bit;
  const char* label;
};

// Report order: five labels on the first line, six on the second.
constexpr StatusFlag kFlags[11] = {
    {kErrBreak, "BREAK    "}, {kErrDns, "DNS      "},     {kErrFrame, "FRAME    "}, {kErrIoe, "IOE      "},
    {kErrMode, "MODE     "},  {kErrOop, "OOP      "},     {kErrOverrun, "OVERRUN  "}, {kErrPto, "PTO      "},
    {kErrRxOver, "RXOVER   "}, {kErrParity, "RXPARITY "}, {kErrTxFull, "TXFULL   "},
};

}  // namespace

void PrintLineStatus(std::uint32_t word, LogStream& out) {
  const char* t[11];
  for (int i = 0; i < 11; ++i) t[i] = (word & kFlags[i].bit) != 0 ? kFlags[i].label : "";
  out.Printf("STATUS= %08lX %s%s%s%s%s\n        %s%s%s%s%s%s\n", static_cast<unsigned long>(word), t[0], t[1], t[2],
             t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10]);
}

std::uint16_t ReportLineStatus(ChannelTable& channels, ChannelIndex channel, LogStream& out) {
  bool com = channel >= 2 && channel < kChannelCount;
  std::uint32_t word = 0;
  if (channel >= 0 && channel < kChannelCount) {
    std::int32_t handle = channels.Record(channel).handle;
    if (handle != kInvalidHandle) word = channels.Devices().TakeErrorWord(handle);
  }
  PrintLineStatus(word, out);
  // A framed TCP peer may tell of its own port: shown after the report.
  char peer[96];
  channels.DescribePeer(channel, peer, sizeof peer);
  if (peer[0] != '\0') out.Printf("PEER: %s\n", peer);
  return com ? 1 : 0;
}

}  // namespace comdrive
