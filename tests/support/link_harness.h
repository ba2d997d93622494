// A whole link engine over a scripted channel, a driven clock, an
// in-memory log and drives served from a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/frame.h"
#include "files/dir_listing.h"
#include "files/file_maintenance.h"
#include "protocol/link.h"
#include "support/fakes.h"
#include "support/served_drives.h"

namespace comdrive::testing {

using Bytes = std::vector<std::uint8_t>;

// A header alone; with WithChecksum, a frame whose payload (if any) follows
// in the test's own bytes.
inline Bytes Header(std::uint8_t code, std::uint8_t index, std::int32_t length, std::uint8_t byte1 = 0,
                    std::uint8_t byte3 = 0) {
  Bytes b(kHeaderSize);
  FrameHeader h;
  h.code = code;
  h.byte1 = byte1;
  h.index = index;
  h.byte3 = byte3;
  h.length = length;
  h.Encode(b.data());
  return b;
}

inline Bytes WithChecksum(Bytes b) {
  b.push_back(Checksum(b.data(), b.size()));
  return b;
}

// A request with its payload and checksum.
inline Bytes Request(CommandCode code, std::uint8_t index, const Bytes& payload, std::uint8_t byte1 = 0,
                     std::uint8_t byte3 = 0) {
  return EncodeFrame(static_cast<std::uint8_t>(code), index, payload, byte1, byte3);
}

inline Bytes Packed(const char* name11) { return Bytes(name11, name11 + 11); }

using Reply = DecodedFrame;

// The reply at the start of `out`; all fields empty when it is not whole.
inline Reply ParseReply(const Bytes& out) {
  Reply r;
  if (!DecodeFrame(out.data(), out.size(), r)) r = Reply{};
  return r;
}

class LinkHarness : public ::testing::Test {
 protected:
  LinkHarness() {
    channels.InitChannelTable();
    channels.ConfigureChannel(2, ChannelSettings{});
    EXPECT_TRUE(link.StartLink(2, &log, false));
  }

  bool Idle() const { return link.Look().state == LinkState::ReadHdr && link.Look().pos == 0; }

  // Runs until the link has answered everything fed to it and waits for a
  // new header. Returns the bytes sent meanwhile.
  Bytes Run(int maxCalls = 200000) {
    for (int i = 0; i < maxCalls; ++i) {
      link.RunLink(LinkCommand::None, 20);
      if (dev.input.empty() && channels.InputBuffered(2) == 0 && Idle()) break;
    }
    channels.FlushChannel(2);
    Bytes out;
    out.swap(dev.output);
    return out;
  }

  Reply Exchange(const Bytes& request) {
    dev.Feed(request);
    return ParseReply(Run());
  }

  void Select(std::uint8_t drive) { ASSERT_EQ(Exchange(Request(CommandCode::SPRS, drive, {})).header.code, REPLY_ACK); }

  Reply Open(const char* name11) { return Exchange(Request(CommandCode::OPEN, 0, Packed(name11))); }

  // SEEK, READ and WRIT on a slot; a READ gives its data, its reply's code
  // in `code` where asked, a WRIT its reply's code.
  Reply Seek(std::uint8_t slot, std::uint32_t position) {
    return Exchange(WithChecksum(Header(9, slot, static_cast<std::int32_t>(position))));
  }
  std::string Read(std::uint8_t slot, std::int32_t n, std::uint8_t* code = nullptr) {
    Reply r = Exchange(WithChecksum(Header(10, slot, n)));
    if (code != nullptr) *code = r.header.code;
    return std::string(r.payload.begin(), r.payload.end());
  }
  std::uint8_t Write(std::uint8_t slot, const std::string& data) {
    return Exchange(Request(CommandCode::WRIT, slot, Bytes(data.begin(), data.end()))).header.code;
  }

  ServedDrives served;
  FakeSerialDevices dev;
  FakeClock clock;
  ChannelTable channels{dev, clock};
  FileTable files{*served.fs};
  DirListing listing{served.drives, *served.fs};
  FileMaintenance maintenance{*served.fs};
  MemoryLog log;
  Link link{channels, served.drives, files, listing, maintenance, clock};
};

}  // namespace comdrive::testing
