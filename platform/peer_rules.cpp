/*
 * Turns address text into 16-byte form and matches peers against a list of networks by comparing
 * leading bits. IPv4 is stored behind the mapped prefix, so its widths are shifted by 96 and one
 * comparison serves both families. Parse builds the list that Allows then walks; an empty list
 * admits everyone. The file also writes addresses back as text and keeps the tally of refused
 * connections until it is taken.
 */
#include "platform/peer_rules.h"

#include "platform/serial_device.h"

#include <cstdio>
#include <cstring>

namespace comdrive {

namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool IsMapped(const PeerAddress& a) { return std::memcmp(a, kMappedPrefix, sizeof kMappedPrefix) == 0; }

// Up to `max` decimal digits as a number no larger than `limit`.
bool Decimal(const char*& p, const char* end, int limit, int& value) {
  // At most three digits are taken, so value cannot overflow; a fourth digit stays unread and
  // makes the caller's next check fail.
  const char* start = p;
  value = 0;
  while (p < end && *p >= '0' && *p <= '9' && p - start < 3) {
    value = value * 10 + (*p - '0');
    ++p;
  }
  return p > start && value <= limit;
}

bool ParseIpv4(const char* p, const char* end, std::uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) {
    int v = 0;
    if (!Decimal(p, end, 255, v)) return false;
    out[i] = static_cast<std::uint8_t>(v);
    if (i < 3 && (p >= end || *p++ != '.')) return false;
  }
  // Text left over after the fourth number makes the address invalid.
  return p == end;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of up to four hex digits with one "::" for a run of zero groups,
// and an IPv4 address in place of the last two.
bool ParseIpv6(const char* p, const char* end, PeerAddress& out) {
  // Groups are packed here without the gap, which is opened at the end once the number of bytes
  // after it is known.
  std::uint8_t words[16] = {};
  int n = 0;        // bytes filled
  int gap = -1;     // where "::" stands, in bytes
  if (end - p >= 2 && p[0] == ':' && p[1] == ':') {
    gap = 0;
    p += 2;
  }
  while (p < end) {
    // An IPv4 address ends the text where a dot comes before any colon.
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<std::size_t>(end - p)));
    const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<std::size_t>(end - p)));
    if (dot != nullptr && colon == nullptr) {
      // Four more bytes must fit into the 16, so at most 12 may be filled already.
      if (n > 12 || !ParseIpv4(p, end, words + n)) return false;
      n += 4;
      p = end;
      break;
    }
    int value = 0;
    int digits = 0;
    while (p < end && HexDigit(*p) >= 0 && digits < 4) {
      value = value * 16 + HexDigit(*p++);
      ++digits;
    }
    if (digits == 0 || n > 14) return false;
    words[n++] = static_cast<std::uint8_t>(value >> 8);
    words[n++] = static_cast<std::uint8_t>(value);
    if (p == end) break;
    if (*p++ != ':') return false;
    if (p < end && *p == ':') {
      // A second "::" would leave the length of each gap undecided.
      if (gap >= 0) return false;
      gap = n;
      ++p;
    } else if (p == end) {
      return false;  // a lone trailing colon
    }
  }
  if (gap < 0 && n != 16) return false;
  // With a gap, at most seven groups may be written, so "::" stands for at least one zero group.
  if (gap >= 0 && n > 14) return false;
  std::memset(out, 0, 16);
  if (gap < 0) {
    std::memcpy(out, words, 16);
  } else {
    std::memcpy(out, words, static_cast<std::size_t>(gap));
    // The bytes after the gap move to the end. For fe80::1:2, gap is 2 and n is 6: fe80 stays at
    // the front, the last four bytes go to offset 12, and the zeros between come from the memset.
    std::memcpy(out + 16 - (n - gap), words + gap, static_cast<std::size_t>(n - gap));
  }
  return true;
}

}  // namespace

bool ParsePeerAddress(const char* text, int length, PeerAddress& out, bool& ipv4) {
  const char* end = text + length;
  std::uint8_t v4[4];
  if (ParseIpv4(text, end, v4)) {
    std::memcpy(out, kMappedPrefix, sizeof kMappedPrefix);
    std::memcpy(out + 12, v4, 4);
    ipv4 = true;
    return true;
  }
  ipv4 = false;
  return ParseIpv6(text, end, out);
}

bool PeerRules::Parse(const char* text) {
  // Parsed aside and copied at the end, so that a bad entry leaves the rules in force untouched.
  Network parsed[kMaxNetworks];
  int count = 0;
  const char* p = text;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const char* end = comma != nullptr ? comma : p + std::strlen(p);
    const char* slash = static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(end - p)));
    const char* addressEnd = slash != nullptr ? slash : end;
    if (count == kMaxNetworks) return false;
    Network& net = parsed[count];
    bool ipv4 = false;
    if (!ParsePeerAddress(p, static_cast<int>(addressEnd - p), net.address, ipv4)) return false;
    net.bits = 128;
    if (slash != nullptr) {
      const char* b = slash + 1;
      int bits = 0;
      if (!Decimal(b, end, ipv4 ? 32 : 128, bits) || b != end) return false;
      net.bits = ipv4 ? 96 + bits : bits;
    }
    ++count;
    if (comma == nullptr) break;
    p = comma + 1;
  }
  std::memcpy(networks_, parsed, sizeof parsed);
  count_ = count;
  return true;
}

bool PeerRules::Allows(const PeerAddress& peer) const {
  if (count_ == 0) return true;
  for (int i = 0; i < count_; ++i) {
    const Network& net = networks_[i];
    // Whole bytes are compared first, then the leading bits of the next one. An IPv4 /20 is 116
    // bits: 14 bytes, then 4 bits under mask 0xF0. A width of 128 leaves no rest, so byte 16 is
    // not touched.
    int whole = net.bits / 8;
    int rest = net.bits % 8;
    if (std::memcmp(peer, net.address, static_cast<std::size_t>(whole)) != 0) continue;
    if (rest != 0) {
      auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
      if ((peer[whole] & mask) != (net.address[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool IsLoopbackAddress(const PeerAddress& a) {
  if (IsMapped(a)) return a[12] == 127;
  static constexpr std::uint8_t kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a, kOne, 16) == 0;
}

void FormatPeerAddress(const PeerAddress& a, char* out, int size) {
  if (IsMapped(a)) {
    std::snprintf(out, static_cast<std::size_t>(size), "%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
    return;
  }
  // The longest run of zero groups (two or more) is written as "::".
  int bestAt = -1;
  // Starting at 1 keeps a single zero group from being shortened; on a tie the first run wins.
  int bestLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[2 * j] == 0 && a[2 * j + 1] == 0) ++j;
    if (j - i > bestLen) {
      bestAt = i;
      bestLen = j - i;
    }
    i = j > i ? j : i + 1;
  }
  int used = 0;
  auto put = [&](const char* format, unsigned value) {
    if (used < size) used += std::snprintf(out + used, static_cast<std::size_t>(size - used), format, value);
  };
  if (size > 0) out[0] = '\0';
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      if (used < size - 2) {
        out[used++] = ':';
        out[used++] = ':';
        out[used] = '\0';
      }
      // The loop's own step adds the last one. In fe80::1:2 the run starts at group 1 and is 5
      // long, so writing resumes at group 6, without a colon of its own.
      i += bestLen - 1;
      continue;
    }
    bool afterGap = bestAt >= 0 && i == bestAt + bestLen;
    put(i == 0 || afterGap ? "%x" : ":%x", static_cast<unsigned>(a[2 * i] << 8 | a[2 * i + 1]));
  }
}

void LineRefusals::Note(bool whileBusy, const char* peer) {
  // The counts add up, while the peer's text is overwritten, so the latest one of each kind
  // remains.
  ++(whileBusy ? busy : notAllowed);
  std::snprintf(whileBusy ? busyPeer : notAllowedPeer, sizeof busyPeer, "%s", peer);
}

bool LineRefusals::Take(LineRefusals& out) {
  if (busy == 0 && notAllowed == 0) return false;
  // The tally is handed over and then cleared, so each refusal is reported once.
  out = *this;
  *this = LineRefusals{};
  return true;
}

}  // namespace comdrive
