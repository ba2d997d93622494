// The link engine byte by byte: frames, pieces of file data, checksums,
// the size limit and the silence rule.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>

#include "protocol/request_handlers.h"
#include "support/link_harness.h"
#include "wire/crc32.h"

namespace comdrive {
namespace {

using testing::Bytes;
using testing::Header;
using testing::LinkHarness;
using testing::ParseReply;
using testing::Reply;
using testing::Request;
using testing::TempDir;
using testing::WithChecksum;

using LinkTest = LinkHarness;

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST_F(LinkTest, WorkedPingExchange) {
  dev.Feed({0x00, 0x12, 0x00, 0x34, 0, 0, 0, 0, 0x46});
  EXPECT_EQ(Run(), (Bytes{0x0F, 0x12, 0x00, 0x34, 0, 0, 0, 0, 0x55}));
  EXPECT_EQ(log.text, "PING\n");
}

TEST_F(LinkTest, WorkedOpenExchange) {
  Select(0);
  served.tmp.Write("C/FOO.TXT", std::string(999, 'f'));
  dev.Feed({0x07, 0, 0, 0, 0x0B, 0, 0, 0, 'F', 'O', 'O', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T', 0x96});
  EXPECT_EQ(Run(), (Bytes{0x0F, 0, 0, 0, 0x04, 0, 0, 0, 0xE7, 0x03, 0, 0, 0xFD}));
}

TEST_F(LinkTest, ReadGrantsWhatIsLeft) {
  Select(0);
  std::string content = Pattern(140);
  served.tmp.Write("C/DATA.BIN", content);
  ASSERT_EQ(Open("DATA    BIN").header.index, 0);
  Reply first = Exchange(WithChecksum(Header(10, 0, 100)));
  EXPECT_EQ(first.header.length, 100);
  Bytes second = (dev.Feed({0x0A, 0, 0, 0, 0x64, 0, 0, 0, 0x6E}), Run());
  Reply r = ParseReply(second);
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 8), (Bytes{0x0F, 0, 0, 0, 0x28, 0, 0, 0}));
  EXPECT_TRUE(r.checksumOk);
  EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), content.substr(100));
  EXPECT_EQ(second.size(), 8u + 40 + 1);
}

TEST_F(LinkTest, ReadOfMoreThanOneBufferIsOneFrame) {
  Select(0);
  std::string content = Pattern(3 * 16384 + 5);
  served.tmp.Write("C/BIG.BIN", content);
  ASSERT_EQ(Open("BIG     BIN").header.index, 0);
  Reply r = Exchange(WithChecksum(Header(10, 0, 100000)));
  EXPECT_EQ(r.header.length, static_cast<std::int32_t>(content.size()));
  EXPECT_TRUE(r.checksumOk);
  EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), content);
}

TEST_F(LinkTest, ReadEdgeCountsAreGrantedNothing) {
  Select(0);
  served.tmp.Write("C/SMALL.BIN", "12345");
  ASSERT_EQ(Open("SMALL   BIN").header.index, 0);
  struct Case {
    const char* what;
    std::uint8_t command;
    std::uint8_t index;
    std::int32_t count;
    std::uint8_t code;
  } cases[] = {{"negative count", 10, 0, -5, REPLY_ACK},
               {"slot not in use", 10, 4, 10, REPLY_NAK},
               {"a failed open's 255", 10, 255, 10, REPLY_NAK},
               {"line from a slot not in use", 20, 4, 10, REPLY_NAK},
               {"index past the table", 10, 200, 10, REPLY_NAK}};
  for (const Case& c : cases) {
    dev.Feed(WithChecksum(Header(c.command, c.index, c.count)));
    Bytes out = Run();
    EXPECT_EQ(out.size(), 9u) << c.what;
    Reply r = ParseReply(out);
    EXPECT_EQ(r.header.code, c.code) << c.what;
    EXPECT_EQ(r.header.length, 0) << c.what;
    EXPECT_TRUE(r.checksumOk) << c.what;
  }
  // A position past the end is granted nothing rather than a negative count.
  Exchange(WithChecksum(Header(9, 0, 50)));
  Reply past = Exchange(WithChecksum(Header(10, 0, 10)));
  EXPECT_EQ(past.header.length, 0);
}

TEST_F(LinkTest, AReadCarriesOnlyWhatTheFileDelivered) {
  Select(0);
  served.tmp.Write("C/OLD.BIN", std::string(64, 'S'));
  ASSERT_EQ(Open("OLD     BIN").header.index, 0);
  Exchange(WithChecksum(Header(10, 0, 64)));  // leaves 'S' bytes in the buffer
  // A slot open for writing reports its size but delivers nothing to read.
  Select(0);
  ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, testing::Packed("NEW     BIN"))).header.index, 1);
  Bytes w = Header(11, 1, 10);
  w.insert(w.end(), 10, 'n');
  Exchange(WithChecksum(w));
  Exchange(WithChecksum(Header(9, 1, 0)));
  Reply r = Exchange(WithChecksum(Header(10, 1, 10)));
  EXPECT_EQ(r.header.code, REPLY_ACK);
  EXPECT_EQ(r.header.length, 0);
  EXPECT_TRUE(r.checksumOk);
  EXPECT_TRUE(r.payload.empty());
}

TEST_F(LinkTest, AFileCutShortUnderAReplyIsNeverSentAsValidData) {
  Select(0);
  const std::string content = Pattern(3 * 16384);
  served.tmp.Write("C/CUT.BIN", content);
  ASSERT_EQ(Open("CUT     BIN").header.index, 0);
  // Cut after the grant was fixed, before the reply's header went out: the
  // first piece is read before the header, so the reply is as long as what
  // is there.
  Bytes request = WithChecksum(Header(10, 0, 40000));
  dev.Feed(Bytes(request.begin(), request.end() - 1));
  while (link.Look().state != LinkState::ReadCSumWrite) link.RunLink(LinkCommand::None, 1);
  std::filesystem::resize_file(served.tmp.Path() / "C/CUT.BIN", 1000);
  dev.Feed({request.back()});
  Reply early = ParseReply(Run());
  EXPECT_EQ(early.header.length, 1000);
  EXPECT_TRUE(early.checksumOk);
  EXPECT_EQ(std::string(early.payload.begin(), early.payload.end()), content.substr(0, 1000));
  EXPECT_NE(log.Take().find("READ error: C:\\CUT.BIN: 1000 of the 40000 bytes granted are there"), std::string::npos);

  // Cut after the header went out: the length stands, and the checksum
  // tells the client the data is not the file's.
  served.tmp.Write("C/CUT.BIN", content);
  Exchange(WithChecksum(Header(9, 0, 0)));
  dev.Feed(WithChecksum(Header(10, 0, 3 * 16384)));
  while (link.Look().state != LinkState::WriteFromFile) link.RunLink(LinkCommand::None, 1);
  std::filesystem::resize_file(served.tmp.Path() / "C/CUT.BIN", 100);
  Reply late = ParseReply(Run());
  EXPECT_EQ(late.header.length, 3 * 16384);
  EXPECT_FALSE(late.checksumOk);
  EXPECT_NE(log.Take().find("READ error: C:\\CUT.BIN: the file shrank while it was sent"), std::string::npos);
}

TEST_F(LinkTest, ReadWithBadChecksumIsRefusedWithoutData) {
  Select(0);
  served.tmp.Write("C/A.BIN", "abcdef");
  ASSERT_EQ(Open("A       BIN").header.index, 0);
  Bytes req = WithChecksum(Header(10, 0, 4, 0x11, 0x22));
  req.back() ^= 1;
  dev.Feed(req);
  EXPECT_EQ(Run(), WithChecksum({0x10, 0x11, 0, 0x22, 0, 0, 0, 0}));
}

TEST_F(LinkTest, WriteIsStoredPieceByPieceBeforeTheChecksum) {
  Select(0);
  ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, testing::Packed("OUT     BIN"))).header.index, 0);
  const std::size_t n = 2 * 16384 + 100;
  std::string content = Pattern(n);
  Bytes frame = Header(11, 0, static_cast<std::int32_t>(n), 0x5A, 0x77);
  frame.insert(frame.end(), content.begin(), content.end());
  std::uint8_t sum = Checksum(frame.data(), frame.size());
  dev.Feed(frame);
  std::FILE* stream = files.Slot(0).stream;
  // Each piece reaches the file in the step after its last byte arrived.
  std::vector<long> positions;
  while (!dev.input.empty() || channels.InputBuffered(2) > 0 || link.Look().pos < link.Look().count) {
    link.RunLink(LinkCommand::None, 1);
    long at = std::ftell(stream);
    if (positions.empty() || positions.back() != at) positions.push_back(at);
  }
  link.RunLink(LinkCommand::None, 1);
  positions.push_back(std::ftell(stream));
  EXPECT_EQ(positions, (std::vector<long>{0, 16384, 32768, 32868}));
  EXPECT_EQ(link.Look().state, LinkState::ReadCSumWrite);

  // A checksum that does not match is refused, but the data stays written.
  dev.Feed({static_cast<std::uint8_t>(sum + 1)});
  EXPECT_EQ(Run(), WithChecksum({0x10, 0x5A, 0, 0, 0, 0, 0, 0}));
  Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/OUT.BIN"), content);
}

TEST_F(LinkTest, WriteReplyClearsByte3AndEmptyWritesTakeTheChecksumNext) {
  Select(0);
  ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, testing::Packed("E       BIN"))).header.index, 0);
  for (std::int32_t length : {0, -7}) {
    dev.Feed(WithChecksum(Header(11, 0, length, 1, 0x99)));
    EXPECT_EQ(Run(), WithChecksum({0x0F, 1, 0, 0, 0, 0, 0, 0})) << length;
  }
  // Data for a slot not in use (never opened, a failed CREA's 255, closed
  // by a resync) is received and dropped, and refused: the next request is
  // read from the right place.
  for (std::uint8_t slot : {7, 255}) {
    Bytes frame = Header(11, slot, 3);
    frame.insert(frame.end(), {1, 2, 3});
    EXPECT_EQ(Exchange(WithChecksum(frame)).header.code, REPLY_NAK) << int{slot};
  }
  link.ResyncLink();
  Bytes frame = Header(11, 0, 3);
  frame.insert(frame.end(), {1, 2, 3});
  EXPECT_EQ(Exchange(WithChecksum(frame)).header.code, REPLY_NAK);
  EXPECT_EQ(Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
}

TEST_F(LinkTest, ReadLineStepsOverItsLineEnd) {
  Select(0);
  struct Case {
    const char* content;
    std::vector<std::string> lines;
  } cases[] = {
      {"AB\r\nCD\r\n", {"AB", "CD", ""}},
      {"AB\rCD", {"AB", "CD", ""}},
      {"AB\nCD", {"AB", "", ""}},  // a lone LF is not stepped over
  };
  for (const Case& c : cases) {
    served.tmp.Write("C/LINES.TXT", c.content);
    served.drives.SelectDrive(0);
    Reply o = Open("LINES   TXT");
    ASSERT_LT(o.header.index, 10);
    for (const std::string& expected : c.lines) {
      Reply r = Exchange(WithChecksum(Header(20, o.header.index, 100)));
      EXPECT_TRUE(r.checksumOk);
      EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), expected) << c.content;
    }
    Exchange(Request(CommandCode::CLOS, o.header.index, {0xFF, 0xFF, 0xFF, 0xFF}));
  }
}

TEST_F(LinkTest, ReadLineRefusedForItsChecksumStillStepsOverACr) {
  Select(0);
  served.tmp.Write("C/EMPTY.TXT", "\r\nNEXT");
  ASSERT_EQ(Open("EMPTY   TXT").header.index, 0);
  Bytes bad = WithChecksum(Header(20, 0, 100));
  bad.back() ^= 0xFF;
  EXPECT_EQ(Exchange(bad).header.code, REPLY_NAK);
  Reply r = Exchange(WithChecksum(Header(20, 0, 100)));
  EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), "NEXT");
}

TEST_F(LinkTest, SeekReadsNoPayload) {
  Select(0);
  served.tmp.Write("C/S.BIN", "0123456789");
  ASSERT_EQ(Open("S       BIN").header.index, 0);
  // A position far above the size limit is still just a position.
  dev.Feed(WithChecksum(Header(9, 0, 20000)));
  Reply r = ParseReply(Run());
  EXPECT_EQ(r.header.code, REPLY_ACK);
  Exchange(WithChecksum(Header(9, 0, 6)));
  Reply data = Exchange(WithChecksum(Header(10, 0, 100)));
  EXPECT_EQ(std::string(data.payload.begin(), data.payload.end()), "6789");
}

TEST_F(LinkTest, SizeLimitAndTheResync) {
  // 8 + length = 16384 is read whole.
  Bytes payload(16384 - 8, 0xAB);
  EXPECT_EQ(Exchange(Request(CommandCode::PING, 0, payload)).header.code, REPLY_ACK);

  Select(0);
  served.tmp.Write("C/F.TXT", "x");
  ASSERT_EQ(Open("F       TXT").header.index, 0);
  log.Take();
  int closesBefore = dev.closes;
  dev.Feed(Header(0, 0, 16384 - 7));
  dev.Feed(Bytes(100, 1));
  for (int i = 0; i < 10; ++i) link.RunLink(LinkCommand::None, 20);
  EXPECT_EQ(link.Look().state, LinkState::Error);
  EXPECT_TRUE(dev.output.empty());
  // The rest stays unread by the link (the channel may have taken it in).
  EXPECT_EQ(dev.input.size() + static_cast<std::size_t>(channels.InputBuffered(2)), 100u);
  clock.Advance(10000);
  link.RunLink(LinkCommand::None, 20);
  EXPECT_EQ(link.Look().state, LinkState::Error);  // not yet: more than 10000 ms
  clock.Advance(1);
  link.RunLink(LinkCommand::None, 1);
  EXPECT_EQ(log.text, "TIMEOUT RESYNC !\n");
  EXPECT_EQ(link.Look().state, LinkState::ReadHdr);
  EXPECT_EQ(dev.closes, closesBefore + 1);
  EXPECT_NE(dev.openHandle, -1);  // reopened
  EXPECT_EQ(files.Slot(0).stream, nullptr);  // every file closed
  EXPECT_TRUE(dev.output.empty());
  // The rest of the oversized request is dropped with the reopen, so it is
  // not read as new headers.
  EXPECT_EQ(dev.input.size() + static_cast<std::size_t>(channels.InputBuffered(2)), 0u);
  EXPECT_EQ(Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  // A silence set shorter (--silence) counts the same way.
  link.SetSilenceLimit(1000);
  log.Take();
  dev.Feed(Header(0, 0, 16384 - 7));
  for (int i = 0; i < 10; ++i) link.RunLink(LinkCommand::None, 20);
  clock.Advance(1000);
  link.RunLink(LinkCommand::None, 20);
  EXPECT_EQ(link.Look().state, LinkState::Error);
  clock.Advance(1);
  link.RunLink(LinkCommand::None, 1);
  EXPECT_EQ(log.Take(), "TIMEOUT RESYNC !\n");
}

TEST_F(LinkTest, ClientStoppingMidFrameIsResynchronised) {
  dev.Feed({0x00, 0x00, 0x00});
  link.RunLink(LinkCommand::None, 20);
  EXPECT_EQ(link.Look().pos, 3);
  clock.Advance(10001);
  link.RunLink(LinkCommand::None, 1);
  EXPECT_EQ(log.text, "TIMEOUT RESYNC !\n");
  EXPECT_EQ(link.Look().pos, 0);
  // The next request is taken whole.
  EXPECT_EQ(Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
}

// A host client's own request that stops in the middle is dropped after
// half a second, so a new client's bytes never end it: neither its data nor
// theirs reaches the file, and the slot stays open. A DOS client's frame keeps
// the ten seconds.
TEST_F(LinkTest, AnOwnRequestCutShortIsDroppedSoonAndNothingOfItWritten) {
  Select(0);
  ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, testing::Packed("OUT     BIN"))).header.index, 0);
  std::string data = Pattern(3000);
  Bytes piece(4);
  piece.insert(piece.end(), data.begin(), data.end());
  PutLe32(piece.data(), static_cast<std::int32_t>(Crc32(piece.data() + 4, data.size())));
  Bytes whole = Request(CommandCode::WRTC, 0, piece);
  dev.Feed(Bytes(whole.begin(), whole.begin() + 1000));
  link.RunLink(LinkCommand::None, 2000);
  clock.Advance(kOwnFrameGapMs - 10);
  link.RunLink(LinkCommand::None, 1);
  EXPECT_EQ(link.Look().pos, 1000) << "dropped too soon";
  clock.Advance(20);
  link.RunLink(LinkCommand::None, 1);
  EXPECT_NE(log.text.find("\nBROKEN OFF: WRTC stopped after 1000 of 3013 bytes\n"), std::string::npos) << log.text;
  EXPECT_EQ(link.Look().pos, 0);
  // The next client: its request is answered, and the slot is as it was.
  EXPECT_EQ(Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  EXPECT_TRUE(files.InUse(0));
  EXPECT_EQ(std::ftell(files.Slot(0).stream), 0);
  // A whole WRTC is written; one whose data is unlike its CRC-32 is refused
  // with index 1 and writes nothing.
  Reply done = Exchange(whole);
  EXPECT_EQ(done.header.code, REPLY_ACK);
  piece[10] ^= 0x20;
  Reply spoilt = Exchange(Request(CommandCode::WRTC, 0, piece));
  EXPECT_EQ(spoilt.header.code, REPLY_NAK);
  EXPECT_EQ(spoilt.header.index, 1);
  EXPECT_EQ(std::ftell(files.Slot(0).stream), 3000);
  Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/OUT.BIN"), data);

  // A DOS client, once the line was idle for the silence: its WRIT that
  // stops is waited for as long as ever.
  clock.Advance(kSilenceLimitMs + 1);
  link.RunLink(LinkCommand::None, 1);
  Select(0);
  ASSERT_EQ(Open("OUT     BIN").header.index, 0);
  log.text.clear();
  Bytes writ = Header(11, 0, 100);
  writ.insert(writ.end(), 50, 'w');
  dev.Feed(writ);
  link.RunLink(LinkCommand::None, 200);
  clock.Advance(kOwnFrameGapMs + 100);
  link.RunLink(LinkCommand::None, 1);
  EXPECT_EQ(link.Look().pos, 50);
  EXPECT_EQ(log.text, "");
}

// While a host client holds the line (it sent a request of our own), any
// frame that stops in the middle was cut or spoilt by the line: whatever
// its code, it is dropped after half a second of quiet, so the client's
// probe is answered instead of being taken for the rest of the frame. The
// rest of a header that announces more than a frame holds is read off as
// it comes, not left to be read as headers.
TEST_F(LinkTest, WhileAHostClientHoldsTheLineAnyCutFrameIsDroppedSoon) {
  // A host client's session begins with a request of our own.
  ASSERT_EQ(Exchange(Request(CommandCode::CLAL, 0, {})).header.code, REPLY_ACK);
  Select(0);
  ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, testing::Packed("OUT     BIN"))).header.index, 0);
  Bytes writ = Header(11, 0, 100);
  writ.insert(writ.end(), 50, 'w');
  Bytes oversized = Header(0x5C, 0, 0x10000);  // a code that names no request
  struct Case {
    const char* what;
    Bytes fed;
    Bytes later;  // what comes of the same frame within the quiet
    const char* logged;
  } cases[] = {
      {"a WRIT short of data", writ, {}, "BROKEN OFF: WRIT stopped after 50 of its 100 data bytes\n"},
      {"a header cut", Bytes(writ.begin(), writ.begin() + 5), {}, "BROKEN OFF: WRIT stopped after 5 of 8 bytes\n"},
      {"a READ without its checksum", Header(10, 0, 20), {}, "BROKEN OFF: READ stopped before its checksum\n"},
      {"an oversized header, its rest coming on", oversized, Bytes(300, 0x11),
       "BROKEN OFF: code 5C announced 65536 bytes, more than a frame holds\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.text.clear();
    dev.Feed(c.fed);
    link.RunLink(LinkCommand::None, 200);
    if (!c.later.empty()) {
      clock.Advance(kOwnFrameGapMs - 10);
      link.RunLink(LinkCommand::None, 1);
      dev.Feed(c.later);
      link.RunLink(LinkCommand::None, 200);
    }
    clock.Advance(kOwnFrameGapMs - 10);
    link.RunLink(LinkCommand::None, 1);
    EXPECT_EQ(log.text, "") << "dropped too soon";
    EXPECT_FALSE(link.Idle());
    clock.Advance(20);
    link.RunLink(LinkCommand::None, 1);
    EXPECT_EQ(log.text, c.logged);
    EXPECT_EQ(dev.input.size() + static_cast<std::size_t>(channels.InputBuffered(2)), 0u);
    EXPECT_EQ(Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
    // Nothing of the frame reached the file, which stays open.
    EXPECT_TRUE(files.InUse(0));
    EXPECT_EQ(std::ftell(files.Slot(0).stream), 0);
  }
}

TEST_F(LinkTest, IdleLinkNeverTimesOut) {
  for (int i = 0; i < 5; ++i) {
    clock.Advance(60000);
    link.RunLink(LinkCommand::None, 20);
  }
  EXPECT_EQ(log.text, "");
  EXPECT_EQ(link.Look().state, LinkState::ReadHdr);
}

TEST_F(LinkTest, ReplyWaitsWhileTheChannelRefusesBytes) {
  dev.refuseWrites = true;
  dev.Feed(Request(CommandCode::PING, 0, {}));
  for (int i = 0; i < 5; ++i) link.RunLink(LinkCommand::None, 20);
  EXPECT_TRUE(dev.output.empty());
  dev.refuseWrites = false;
  EXPECT_EQ(ParseReply(Run()).header.code, REPLY_ACK);
  // A reply larger than what the channel gathers holds the link in its
  // sending states until the line takes bytes again.
  served.tmp.Write("C/BIG.BIN", std::string(20000, 'b'));
  Select(0);
  ASSERT_EQ(Open("BIG     BIN").header.index, 0);
  dev.refuseWrites = true;
  dev.Feed(WithChecksum(Header(10, 0, 20000)));
  for (int i = 0; i < 2000; ++i) link.RunLink(LinkCommand::None, 20);
  EXPECT_EQ(link.Look().state, LinkState::WriteFromFile);
  EXPECT_TRUE(dev.output.empty());
  dev.refuseWrites = false;
  Reply r = ParseReply(Run());
  EXPECT_EQ(r.header.length, 20000);
  EXPECT_TRUE(r.checksumOk);
  EXPECT_EQ(r.payload, Bytes(20000, 'b'));
}

TEST_F(LinkTest, FileProgressFromOpenToClose) {
  served.tmp.Write("C/BIG.BIN", std::string(40000, 'b'));
  Select(0);
  std::int64_t done = 0;
  std::int64_t total = 0;
  const char* label = nullptr;
  std::uint32_t serial = 0;
  EXPECT_FALSE(link.FileUnderway(done, total, label, serial));
  ASSERT_EQ(Open("BIG     BIN").header.index, 0);
  ASSERT_TRUE(link.FileUnderway(done, total, label, serial));
  EXPECT_EQ(done, 0);
  EXPECT_EQ(total, 40000);
  EXPECT_STREQ(label, "C:\\BIG.BIN");
  const std::uint32_t first = serial;
  // Two READs of half the file each: one count over the whole file.
  std::vector<std::int64_t> seen;
  for (int half = 0; half < 2; ++half) {
    dev.Feed(WithChecksum(Header(10, 0, 20000)));
    for (int i = 0; i < 10000 && !(dev.input.empty() && Idle()); ++i) {
      link.RunLink(LinkCommand::None, 20);
      ASSERT_TRUE(link.FileUnderway(done, total, label, serial));
      EXPECT_EQ(total, 40000);
      EXPECT_EQ(serial, first);
      if (seen.empty() || seen.back() != done) seen.push_back(done);
    }
    Run();
  }
  // The count moves while each READ is under way, not only at its end.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](std::int64_t v) { return v > 0 && v < 20000; }));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](std::int64_t v) { return v > 20000 && v < 40000; }));
  ASSERT_TRUE(link.FileUnderway(done, total, label, serial));
  EXPECT_EQ(done, 40000);
  Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(link.FileUnderway(done, total, label, serial));  // over at the CLOS

  // A file being written: its size is not known ahead; every WRIT counts.
  Select(0);
  ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, testing::Packed("OUT     BIN"))).header.index, 0);
  for (int n : {30000, 10000}) {
    Bytes w = Header(11, 0, n);
    w.insert(w.end(), static_cast<std::size_t>(n), 'w');
    Exchange(WithChecksum(w));
  }
  ASSERT_TRUE(link.FileUnderway(done, total, label, serial));
  EXPECT_EQ(done, 40000);
  EXPECT_EQ(total, -1);
  EXPECT_NE(serial, first);
}

TEST_F(LinkTest, AFileListedUnderAnAliasIsNamedByItsHostName) {
  served.tmp.Write("C/Quarterly Report 2024.docx", "q");
  Select(0);
  link.SetReportLevel(1);
  Bytes rdir(16);
  PutLe32(rdir.data(), 1000);
  std::memcpy(rdir.data() + 4, "???????????", 11);
  Reply list = Exchange(Request(CommandCode::RDIR, 0, rdir));
  ASSERT_EQ(list.header.length, 32);
  Select(0);
  log.Take();
  ASSERT_EQ(Exchange(Request(CommandCode::OPEN, 0, Bytes(list.payload.begin(), list.payload.begin() + 11))).header.index, 0);
  std::string text = log.Take();
  EXPECT_NE(text.find("OPEN QUAR~"), std::string::npos) << text;
  EXPECT_NE(text.find("\n= Quarterly Report 2024.docx\n"), std::string::npos) << text;
  std::int64_t done = 0;
  std::int64_t total = 0;
  const char* label = nullptr;
  std::uint32_t serial = 0;
  ASSERT_TRUE(link.FileUnderway(done, total, label, serial));
  EXPECT_NE(std::string(label).find("(Quarterly Report 2024.docx)"), std::string::npos) << label;
  Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  // A name that is the host's own (in another case) gives no extra line.
  served.tmp.Write("C/plain.txt", "p");
  Select(0);
  log.Take();
  Exchange(Request(CommandCode::OPEN, 0, testing::Packed("PLAIN   TXT")));
  EXPECT_NE(log.Take().find("\n= plain.txt\n"), std::string::npos);
  Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  Select(0);
  Exchange(Request(CommandCode::OPEN, 0, testing::Packed("plain   txt")));
  EXPECT_EQ(log.Take().find("\n= "), std::string::npos);
}

TEST_F(LinkTest, RunLinkWithNoStepsOnlyActsOnTheKey) {
  dev.Feed(Request(CommandCode::PING, 0, {}));
  link.RunLink(LinkCommand::None, 0);
  EXPECT_EQ(link.Look().pos, 0);
  link.RunLink(LinkCommand::None, 3);
  EXPECT_EQ(link.Look().pos, 3);
}

// The link's table of request kinds and the wire's names agree: every
// code the wire names is a kind of the link's, under that name, and no
// other code is; a kind taken whole has a handler, a streamed one none.
TEST(RequestKinds, OneTableNamesEveryRequestTheWireKnows) {
  for (int code = 0; code < 256; ++code) {
    const char* name = Mnemonic(static_cast<std::uint8_t>(code));
    const RequestHandlers::RequestKind* kind = RequestHandlers::FindKind(static_cast<std::uint8_t>(code));
    ASSERT_EQ(kind != nullptr, name != nullptr) << code;
    if (kind == nullptr) continue;
    EXPECT_EQ(static_cast<int>(kind->code), code);
    EXPECT_STREQ(kind->name, name);
    bool streamed = kind->payload == RequestHandlers::Payload::FileOut || kind->payload == RequestHandlers::Payload::LineOut ||
                    kind->payload == RequestHandlers::Payload::FileIn;
    EXPECT_EQ(kind->handler == nullptr, streamed) << name;
  }
}

}  // namespace
}  // namespace comdrive
