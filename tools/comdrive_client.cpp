// comdrive-client: talks to a comdrive server over a serial device, for
// trying a server by hand.
//
//   comdrive-client DEVICE ping
//   comdrive-client DEVICE dir  DRIVE [PATH]
//   comdrive-client DEVICE get  DRIVE NAME [LOCAL]
//   comdrive-client DEVICE put  DRIVE NAME LOCAL
//
// DRIVE is the slot number 0..5; NAME an 8.3 name; PATH a directory below
// the drive's current directory. The line runs at 115200 bit/s, 8 data
// bits, odd parity, one stop bit, hardware flow control, like the server's
// default.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drives/names.h"
#include "platform/host_services.h"
#include "protocol/frame.h"
#include "serial/channel_table.h"

namespace comdrive {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Client {
 public:
  explicit Client(ChannelTable& channels, ChannelIndex channel) : channels_(channels), channel_(channel) {}

  // Sends one request and reads its reply; false when the line stays silent.
  bool Exchange(std::uint8_t code, std::uint8_t index, std::int32_t length, const Bytes& payload, FrameHeader& reply,
                Bytes& data) {
    FrameHeader h;
    h.code = code;
    h.index = index;
    h.length = length;
    Bytes frame = EncodeFrame(h, payload.data(), payload.size());
    for (std::uint8_t b : frame) {
      if (!Send(b)) return false;
    }
    std::uint8_t head[8];
    for (std::uint8_t& b : head) {
      if (!Receive(b)) return false;
    }
    reply = FrameHeader::Decode(head);
    data.assign(reply.length > 0 ? static_cast<std::size_t>(reply.length) : 0, 0);
    for (std::uint8_t& b : data) {
      if (!Receive(b)) return false;
    }
    std::uint8_t sum = 0;
    if (!Receive(sum)) return false;
    std::uint8_t expect = Checksum(data.data(), data.size(), Checksum(head, 8));
    if (sum != expect) std::fprintf(stderr, "reply checksum mismatch\n");
    return sum == expect;
  }

 private:
  // A byte may take a while behind flow control; give it a few time-outs.
  bool Send(std::uint8_t b) {
    for (int i = 0; i < 40; ++i) {
      if (channels_.WriteChannelByte(channel_, b) == 1) return true;
    }
    return false;
  }
  bool Receive(std::uint8_t& b) {
    for (int i = 0; i < 40; ++i) {
      std::uint8_t status = 0;
      if (channels_.ReadChannelByte(channel_, &b, &status) == 1) return true;
    }
    return false;
  }
  ChannelTable& channels_;
  ChannelIndex channel_;
};

Bytes PackedName(const char* name) {
  Bytes p(kPackedNameSize);
  PackName(p.data(), name);
  return p;
}

int Fail(const char* what) {
  std::fprintf(stderr, "comdrive-client: %s\n", what);
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: comdrive-client DEVICE ping\n"
               "       comdrive-client DEVICE dir DRIVE [PATH]\n"
               "       comdrive-client DEVICE get DRIVE NAME [LOCAL]\n"
               "       comdrive-client DEVICE put DRIVE NAME LOCAL\n");
  return 2;
}

int Run(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[2];
  HostServices host = MakeHostServices();
  ChannelTable channels(*host.devices, *host.clock);
  // COM1 on the given device, with the server's default line settings.
  const ChannelIndex kChannel = 2;
  channels.InitChannelTable();
  channels.SetStreamMode(kChannel, 0, argv[1]);
  channels.ConfigureChannel(kChannel, 1, 1, 3, 0, 1, ChannelTable::BaudIndexFor(115200));
  if (!channels.OpenChannel(kChannel, "rwb")) return Fail("cannot open or configure the device");
  Client c(channels, kChannel);
  FrameHeader r;
  Bytes data;
  auto call = [&](CommandCode code, std::uint8_t index, std::int32_t length, const Bytes& payload) {
    return c.Exchange(static_cast<std::uint8_t>(code), index, length, payload, r, data) && r.code == REPLY_ACK;
  };
  std::uint8_t drive = argc > 3 ? static_cast<std::uint8_t>(std::atoi(argv[3])) : 0;

  if (command == "ping") {
    if (!call(CommandCode::PING, 0, 0, {})) return Fail("no answer");
    std::printf("server answered\n");
    return 0;
  }
  if (argc < 4) return Usage();
  if (!call(CommandCode::SPRS, drive, 0, {})) return Fail("no answer to SPRS");
  if (command == "dir") {
    if (argc > 4) {
      for (char* part = std::strtok(argv[4], "\\/"); part != nullptr; part = std::strtok(nullptr, "\\/")) {
        if (!call(CommandCode::CPRS, 0, kPackedNameSize, PackedName(part))) return Fail("no answer to CPRS");
      }
    }
    Bytes p(16);
    PutLe32(p.data(), 16384);
    std::memset(p.data() + 4, '*', 11);
    for (std::uint8_t mask : {0x10, 0x00}) {
      p[15] = mask;
      if (!call(CommandCode::RDIR, 0, 16, p)) return Fail("no answer to RDIR");
      for (std::size_t i = 0; i + 32 <= data.size(); i += 32) {
        char name[kNameBufSize];
        UnpackName(&data[i], name);
        std::uint32_t size = static_cast<std::uint32_t>(GetLe32(&data[i + 28]));
        if (mask) {
          std::printf("%-12s  <DIR>\n", name);
        } else {
          std::printf("%-12s  %10u\n", name, size);
        }
      }
    }
    return 0;
  }
  if (argc < 5) return Usage();
  const char* name = argv[4];
  const char* local = argc > 5 ? argv[5] : name;
  const Bytes noStamp{0xFF, 0xFF, 0xFF, 0xFF};
  if (command == "get") {
    if (!call(CommandCode::OPEN, 0, kPackedNameSize, PackedName(name)) || r.index == 0xFF) return Fail("cannot open");
    std::uint8_t slot = r.index;
    std::int32_t size = GetLe32(data.data());
    if (!call(CommandCode::READ, slot, size, {})) return Fail("no answer to READ");
    Bytes content = data;
    call(CommandCode::CLOS, slot, 4, noStamp);
    std::FILE* out = std::fopen(local, "wb");
    if (out == nullptr) return Fail("cannot write the local file");
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
    std::printf("%s: %zu bytes\n", name, content.size());
    return 0;
  }
  if (command == "put") {
    std::FILE* in = std::fopen(local, "rb");
    if (in == nullptr) return Fail("cannot read the local file");
    Bytes content;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) content.insert(content.end(), buf, buf + n);
    std::fclose(in);
    if (!call(CommandCode::CREA, 0, kPackedNameSize, PackedName(name)) || r.index == 0xFF) return Fail("cannot create");
    std::uint8_t slot = r.index;
    if (!call(CommandCode::WRIT, slot, static_cast<std::int32_t>(content.size()), content)) return Fail("write refused");
    call(CommandCode::CLOS, slot, 4, noStamp);
    std::printf("%s: %zu bytes\n", name, content.size());
    return 0;
  }
  return Usage();
}

}  // namespace
}  // namespace comdrive

int main(int argc, char** argv) { return comdrive::Run(argc, argv); }
