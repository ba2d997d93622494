// The framings emulators wrap around a TCP line's bytes: what is taken off
// what they send, what our bytes become, and what a Telnet peer is answered.
#include "serial/line_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace comdrive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes `reads` one after another, as separate reads of the socket.
Bytes DecodeAll(LineFraming& f, const std::vector<Bytes>& reads) {
  Bytes data;
  for (Bytes r : reads) {
    int n = f.Decode(r.data(), static_cast<int>(r.size()));
    data.insert(data.end(), r.begin(), r.begin() + n);
  }
  return data;
}

Bytes Answers(LineFraming& f) {
  Bytes a(LineFraming::kAnswerSize);
  a.resize(static_cast<std::size_t>(f.TakeAnswers(a.data(), static_cast<int>(a.size()))));
  return a;
}

TEST(LineFraming, WhatIsTakenOffThePeersBytes) {
  struct Case {
    const char* what;
    Framing mode;
    std::vector<Bytes> reads;
    Bytes data;
    Framing found;
    const char* peer;
  } cases[] = {
      {"a plain client: auto stays out of its way", Framing::Auto, {{0x01, 0xFF, 0xFF, 0x02}}, {0x01, 0xFF, 0xFF, 0x02},
       Framing::Raw, ""},
      {"DOSBox's greeting, then data", Framing::Auto, {{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x0F, 0x01}}, {0x0F, 0x01},
       Framing::NullModem, "modem lines 00"},
      {"DOSBox: lines raised, a doubled 0xFF", Framing::NullModem, {{0x10, 0xFF, 0x03, 0xFF, 0xFF, 0x20}},
       {0x10, 0xFF, 0x20}, Framing::NullModem, "modem lines 03"},
      {"DOSBox: the greeting split after its first byte", Framing::Auto, {{0xFF}, {0x00, 0x41}}, {0x41},
       Framing::NullModem, "modem lines 00"},
      {"DOSBox: a lone 0xFF ends a read", Framing::NullModem, {{0x41, 0xFF}, {0xFF, 0x42}, {0xFF}, {0x01}},
       {0x41, 0xFF, 0x42}, Framing::NullModem, "modem lines 01"},
      {"an emulator's opening, then the guest's bytes as they are", Framing::Auto,
       {{0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03, 0x41, 0xFF, 0xFF, 0x42}}, {0x41, 0xFF, 0xFF, 0x42}, Framing::Telnet, ""},
      // As QEMU's -serial telnet: sends a guest's CLOS without a date.
      {"QEMU: its opening split, then a frame holding 0xFF", Framing::Auto,
       {{0xFF, 0xFB, 0x01, 0xFF}, {0xFB, 0x03, 0xFF, 0xFD, 0x00, 0x0C, 0x09, 0x00, 0x00, 0x04, 0x00},
        {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x15}},
       {0x0C, 0x09, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x15}, Framing::Telnet, ""},
      {"an emulator's line by its word: guest runs that look like Telnet stay", Framing::Telnet,
       {{0x41, 0xFF, 0xFB, 0x01}, {0xFF, 0xFA, 44, 1, 0xFF, 0xF0}, {0xFF, 0xFF}},
       {0x41, 0xFF, 0xFB, 0x01, 0xFF, 0xFA, 44, 1, 0xFF, 0xF0, 0xFF, 0xFF}, Framing::Telnet, ""},
      // DOSBox's telnet:1 answers our request for binary mode as it reads our
      // first bytes, which may be after its guest's first request, or
      // between two bytes of one: each answer is taken off once, wherever a
      // read holds it whole, and later runs alike are the guest's data.
      {"an emulator's answers to our request, after the guest's first bytes", Framing::Telnet,
       {{0x00, 0x12, 0x00}, {0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0x0D, 0x01}, {0xFF, 0xFB, 0x00}},
       {0x00, 0x12, 0x00, 0x0D, 0x01, 0xFF, 0xFB, 0x00}, Framing::Telnet, ""},
      {"an emulator's answers in the middle of a request", Framing::Telnet,
       {{0x00, 0x0C, 0xFF, 0xFD, 0x00, 0x01}, {0x02, 0xFF, 0xFB, 0x00, 0x03, 0xFF, 0xFB, 0x00}},
       {0x00, 0x0C, 0x01, 0x02, 0x03, 0xFF, 0xFB, 0x00}, Framing::Telnet, ""},
      {"an opening that offers RFC 2217 is a Telnet server's", Framing::Auto,
       {{0xFF, 0xFB, 44, 0xFF, 0xFD, 0x00, 0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xF1}}, {0x41, 0xFF, 0x42}, Framing::Rfc2217,
       ""},
      {"RFC 2217: a command split across reads", Framing::Rfc2217, {{0x41, 0xFF}, {0xFD}, {0x00, 0x42}}, {0x41, 0x42},
       Framing::Rfc2217, ""},
      {"RFC 2217: NOP and GA carry nothing", Framing::Rfc2217, {{0xFF, 0xF1, 0x41, 0xFF, 0xF9}}, {0x41},
       Framing::Rfc2217, ""},
      {"RFC 2217: settings and modem state", Framing::Rfc2217,
       {{0xFF, 0xFA, 44, 101, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0, 0xFF, 0xFA, 44, 2, 8, 0xFF, 0xF0},
        {0xFF, 0xFA, 44, 3, 2, 0xFF, 0xF0, 0xFF, 0xFA, 44, 4, 1, 0xFF, 0xF0, 0xFF, 0xFA, 44, 107, 0x30},
        {0xFF, 0xF0, 0x41}},
       {0x41}, Framing::Rfc2217, "115200 8O1, modem lines 30"},
      {"RFC 2217: IAC IAC inside a subnegotiation", Framing::Rfc2217,
       {{0xFF, 0xFA, 44, 1, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF0, 0x42}}, {0x42}, Framing::Rfc2217, "255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineFraming f;
    f.Start(c.mode);
    EXPECT_EQ(DecodeAll(f, c.reads), c.data);
    EXPECT_EQ(f.Mode(), c.found);
    EXPECT_EQ(f.TakeRecognised(), c.mode == Framing::Auto && c.found != Framing::Raw);
    EXPECT_FALSE(f.TakeRecognised());  // told once
    char peer[96];
    f.DescribePeer(peer, sizeof peer);
    EXPECT_STREQ(peer, c.peer);
  }
}

TEST(LineFraming, OurBytesAreEscapedWholeOrKeptForLater) {
  const Bytes reply = {0x0F, 0x00, 0xFF, 0x01, 0xFF, 0xFF};
  for (Framing mode : {Framing::NullModem, Framing::Telnet, Framing::Rfc2217}) {
    LineFraming f;
    f.Start(mode);
    std::uint8_t out[16];
    int used = 0;
    int n = f.Encode(reply.data(), static_cast<int>(reply.size()), out, sizeof out, used);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x0F, 0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(used, 6);
    // Room for three bytes: an escape is never cut in two.
    n = f.Encode(reply.data(), static_cast<int>(reply.size()), out, 3, used);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x0F, 0x00}));
    EXPECT_EQ(used, 2);
  }
  // A plain line, and one whose first byte has not come yet, send as is.
  for (Framing mode : {Framing::Raw, Framing::Auto}) {
    LineFraming f;
    f.Start(mode);
    std::uint8_t out[16];
    int used = 0;
    int n = f.Encode(reply.data(), static_cast<int>(reply.size()), out, sizeof out, used);
    EXPECT_EQ(Bytes(out, out + n), reply);
  }
}

// An emulator reads what it is sent as Telnet: a guest's run that looks
// like a command reaches it only doubled.
TEST(LineFraming, GuestRunsThatLookLikeTelnetCrossBothWays) {
  const Bytes runs[] = {{0xFF, 0xFB, 0x01}, {0xFF, 0xFA, 44, 1, 0xFF, 0xF0}, {0xFF, 0xFF}, {0x0F, 0xFF, 0xFD, 0x00}};
  for (const Bytes& run : runs) {
    LineFraming f;
    f.Start(Framing::Telnet);
    // A request's first byte (never 0xFF) has ended the opening, and the
    // answers to our request for binary mode have come.
    Bytes first{0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00};
    EXPECT_EQ(f.Decode(first.data(), static_cast<int>(first.size())), 1);
    Bytes in = run;
    EXPECT_EQ(Bytes(in.begin(), in.begin() + f.Decode(in.data(), static_cast<int>(in.size()))), run);
    std::uint8_t out[32];
    int used = 0;
    int n = f.Encode(run.data(), static_cast<int>(run.size()), out, sizeof out, used);
    Bytes doubled;
    for (std::uint8_t b : run) {
      doubled.push_back(b);
      if (b == 0xFF) doubled.push_back(0xFF);
    }
    EXPECT_EQ(Bytes(out, out + n), doubled);
    // Binary mode asked for at the start; nothing of the guest's answered.
    EXPECT_EQ(Answers(f), (Bytes{0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00}));
  }
}

TEST(LineFraming, TelnetPeersAreRefusedAllButBinaryModeOnce) {
  LineFraming f;
  f.Start(Framing::Auto);
  // QEMU-like: WILL ECHO, WILL SGA, DO BINARY, WILL BINARY, DO TERMINAL-TYPE.
  DecodeAll(f, {{0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x18}});
  EXPECT_EQ(Answers(f), (Bytes{0xFF, 0xFE, 0x01, 0xFF, 0xFE, 0x03, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFC, 0x18}));
  // Asked again, nothing more is said: two refusing sides never loop.
  DecodeAll(f, {{0xFF, 0xFB, 0x01, 0xFF, 0xFD, 0x18}});
  EXPECT_EQ(Answers(f), Bytes{});
  // Chosen by its word, either Telnet line is asked for binary mode first
  // (DOSBox's telnet:1 passes a 0xFF to its guest only then).
  for (Framing mode : {Framing::Rfc2217, Framing::Telnet}) {
    LineFraming chosen;
    chosen.Start(mode);
    EXPECT_EQ(Answers(chosen), (Bytes{0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00}));
  }
  // DOSBox's framing has nothing to answer.
  LineFraming dosbox;
  dosbox.Start(Framing::Auto);
  DecodeAll(dosbox, {{0xFF, 0x00, 0xFF, 0xFD, 0x00}});
  EXPECT_EQ(Answers(dosbox), Bytes{});
}

TEST(LineFraming, WordsAfterTheLinesName) {
  Framing f = Framing::Auto;
  EXPECT_TRUE(FramingFromWord("nullmodem", f));
  EXPECT_EQ(f, Framing::NullModem);
  EXPECT_TRUE(FramingFromWord("telnet", f));
  EXPECT_EQ(f, Framing::Telnet);
  EXPECT_TRUE(FramingFromWord("rfc2217", f));
  EXPECT_EQ(f, Framing::Rfc2217);
  EXPECT_TRUE(FramingFromWord("raw", f));
  EXPECT_EQ(f, Framing::Raw);
  EXPECT_FALSE(FramingFromWord("dosbox", f));
  EXPECT_FALSE(FramingFromWord("", f));
}

}  // namespace
}  // namespace comdrive
