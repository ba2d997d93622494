// The wire library the programs that speak to a server share: one reply
// read off a line, directory entries and stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "wire/crc32.h"
#include "wire/dir_entry.h"
#include "wire/fat_time.h"
#include "wire/reply_reader.h"

namespace comdrive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out scripted bytes a few at a time, then nothing.
struct ScriptedLine : ReplyLine {
  Bytes bytes;
  std::size_t at = 0;
  std::size_t ReadSome(std::uint8_t* out, std::size_t max, int) override {
    std::size_t n = std::min({max, bytes.size() - at, std::size_t{3}});
    if (n > 0) std::memcpy(out, bytes.data() + at, n);
    at += n;
    return n;
  }
};

TEST(Wire, ReadReplyTellsWholeSilentCutAndGarbled) {
  Bytes ack = EncodeFrame(REPLY_ACK, 2, {1, 2, 3, 4, 5}, 7);
  Bytes badSum = ack;
  badSum.back() ^= 1;
  Bytes request = EncodeFrame(static_cast<std::uint8_t>(CommandCode::PING), 0, {});
  Bytes tooLong = EncodeFrame(REPLY_ACK, 0, {});
  tooLong[4] = 0x01;  // 16385 bytes announced
  tooLong[5] = 0x40;
  struct Case {
    const char* what;
    Bytes bytes;
    ReplyRead outcome;
  } cases[] = {
      {"whole", ack, ReplyRead::Whole},
      {"nothing", {}, ReplyRead::Silent},
      {"cut in the header", Bytes(ack.begin(), ack.begin() + 5), ReplyRead::Cut},
      {"cut before the checksum", Bytes(ack.begin(), ack.end() - 1), ReplyRead::Cut},
      {"wrong checksum", badSum, ReplyRead::Garbled},
      {"a request, not a reply", request, ReplyRead::Garbled},
      {"longer than any reply", tooLong, ReplyRead::Garbled},
  };
  for (const Case& c : cases) {
    ScriptedLine line;
    line.bytes = c.bytes;
    ReplyFrame reply;
    EXPECT_EQ(ReadReply(line, 10, reply), c.outcome) << c.what;
    if (c.outcome == ReplyRead::Whole) {
      EXPECT_EQ(reply.header.index, 2);
      EXPECT_EQ(reply.header.byte1, 7);
      EXPECT_EQ(reply.payload, (Bytes{1, 2, 3, 4, 5}));
    }
    if (c.outcome != ReplyRead::Garbled || c.bytes == badSum) {
      EXPECT_EQ(reply.Received(), c.bytes) << c.what;
    }
  }
  // A READ may be answered with more than one piece when it asked for more.
  Bytes big(40000, 9);
  ScriptedLine line;
  line.bytes = EncodeFrame(REPLY_ACK, 0, big);
  ReplyFrame reply;
  EXPECT_EQ(ReadReply(line, 10, reply, 40000), ReplyRead::Whole);
  EXPECT_EQ(reply.payload, big);
}

TEST(Wire, DirectoryEntriesAndStampsRoundTrip) {
  DirEntryFields f;
  std::memcpy(f.name, "README  TXT", 11);
  f.attribute = 0x21;
  f.time = 0xBEEF;
  f.date = 0x5A5A;
  f.size = 0x12345678;
  std::uint8_t bytes[kDirEntrySize];
  std::memset(bytes, 0xCC, sizeof bytes);
  EncodeDirEntry(f, bytes);
  EXPECT_EQ(bytes[kEntryAttribute], 0x21);
  EXPECT_EQ(bytes[kEntryTime], 0xEF);
  EXPECT_EQ(bytes[kEntrySize + 3], 0x12);
  for (int i = 12; i < kEntryTime; ++i) EXPECT_EQ(bytes[i], 0) << i;  // reserved
  DirEntryFields back = DecodeDirEntry(bytes);
  EXPECT_EQ(std::memcmp(back.name, f.name, 11), 0);
  EXPECT_EQ(back.time, f.time);
  EXPECT_EQ(back.date, f.date);
  EXPECT_EQ(back.size, f.size);

  std::uint8_t stamp[4];
  EncodeStamp(0x1234, 0x5678, stamp);
  EXPECT_EQ(stamp[0], 0x34);
  EXPECT_EQ(stamp[3], 0x56);
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  EXPECT_TRUE(DecodeStamp(stamp, date, time));
  EXPECT_EQ(date, 0x1234);
  EXPECT_EQ(time, 0x5678);
  EncodeNoStamp(stamp);
  EXPECT_FALSE(DecodeStamp(stamp, date, time));
}

// CRC-32 against values zip's own CRC gives, whole and taken on piece by
// piece from any split.
TEST(Wire, Crc32OfKnownTexts) {
  auto crc = [](const std::string& t) { return Crc32(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()); };
  EXPECT_EQ(crc(""), 0u);
  EXPECT_EQ(crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  EXPECT_EQ(crc(big), 0xEDAD9CE2u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(big.data());
  for (std::size_t split : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{65537}}) {
    EXPECT_EQ(Crc32(bytes + split, big.size() - split, Crc32(bytes, split)), 0xEDAD9CE2u) << split;
  }
}

// Stamps are local time: the table is of UTC moments, read with the zone
// set to UTC for the test and put back afterwards.
class UtcZone {
 public:
  UtcZone() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) saved_ = tz;
    Set("UTC0");
  }
  ~UtcZone() {
    if (had_) {
      Set(saved_.c_str());
    } else {
#if defined(_WIN32)
      _putenv_s("TZ", "");
      _tzset();
#else
      unsetenv("TZ");
      tzset();
#endif
    }
  }

 private:
  static void Set(const char* zone) {
#if defined(_WIN32)
    _putenv_s("TZ", zone);
    _tzset();
#else
    setenv("TZ", zone, 1);
    tzset();
#endif
  }
  bool had_ = false;
  std::string saved_;
};

// Fixed calendar moments and the words a FAT directory holds for them,
// worked out by hand: a conversion that is off by a month, a year or a
// second step both ways still fails here.
TEST(Wire, FatStampsOfFixedDates) {
  UtcZone utc;
  struct Case {
    const char* when;
    std::int64_t unixSeconds;
    std::uint16_t date;
    std::uint16_t time;
  } cases[] = {
      {"1980-01-01 00:00:00", 315532800, 0x0021, 0x0000},
      {"1999-12-31 23:59:58", 946684798, 0x279F, 0xBF7D},
      {"2000-02-29 12:34:56", 951827696, 0x285D, 0x645C},
      {"2026-12-16 19:23:58", 1797449038, 0x5D90, 0x9AFD},
      {"2107-12-31 23:59:58", 4354819198, 0xFF9F, 0xBF7D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    ToFatStamp(c.unixSeconds, date, time);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
    std::int64_t back = 0;
    ASSERT_TRUE(FromFatStamp(c.date, c.time, back));
    EXPECT_EQ(back, c.unixSeconds);
  }
  // An odd second is kept as the even one before it.
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  ToFatStamp(946684799, date, time);
  EXPECT_EQ(time, 0xBF7D);
  // Outside the format's years: its first and last moments.
  ToFatStamp(315532799, date, time);
  EXPECT_EQ(date, 0x0021);
  EXPECT_EQ(time, 0x0000);
  ToFatStamp(4354819200, date, time);
  EXPECT_EQ(date, 0xFF9F);
  EXPECT_EQ(time, 0xBF7D);
  // Words that name no moment.
  std::int64_t none = 0;
  for (std::uint16_t badDate : {std::uint16_t{0x0001}, std::uint16_t{0x009F}, std::uint16_t{0x2A5E}}) {
    EXPECT_FALSE(FromFatStamp(badDate, 0, none)) << std::hex << badDate;  // month 0, 31 April, 30 February 2001
  }
  EXPECT_FALSE(FromFatStamp(0x0021, 24 << 11, none));  // hour 24
}

}  // namespace
}  // namespace comdrive
