// Who may connect to a listening TCP line: a list of networks given as
// ADDR[/BITS], IPv4 or IPv6. Addresses are held as 16 bytes, an IPv4
// address in its IPv4-mapped form (::ffff:a.b.c.d), so one rule matches a
// peer whether a dual-stack socket shows it as IPv4 or as mapped IPv6.
#pragma once

#include <cstdint>

namespace comdrive {

using PeerAddress = std::uint8_t[16];

class PeerRules {
 public:
  static constexpr int kMaxNetworks = 16;

  // Reads "ADDR[/BITS][,ADDR[/BITS]...]"; false (and the rules unchanged)
  // when a part is no address, a width is out of range, or there are more
  // than kMaxNetworks.
  bool Parse(const char* text);
  bool Empty() const { return count_ == 0; }
  // True when no rule is set, or one of the networks holds `peer`.
  bool Allows(const PeerAddress& peer) const;

 private:
  struct Network {
    PeerAddress address{};
    int bits = 128;
  };
  Network networks_[kMaxNetworks];
  int count_ = 0;
};

// "1.2.3.4", "::1", "fe80::1:2", "::ffff:1.2.3.4" into 16 bytes.
bool ParsePeerAddress(const char* text, int length, PeerAddress& out, bool& ipv4);
// This machine's own: 127.0.0.0/8 and ::1.
bool IsLoopbackAddress(const PeerAddress& address);
// "1.2.3.4" for a mapped IPv4 address, else the IPv6 form.
void FormatPeerAddress(const PeerAddress& address, char* out, int size);

}  // namespace comdrive
