// Who may connect to a listening TCP line: the --allow list as read, and
// the peers it lets in, in IPv4, IPv6 and the mapped form a dual-stack
// socket shows an IPv4 peer in.
#include "platform/peer_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace comdrive {
namespace {

PeerAddress& Address(const char* text) {
  static PeerAddress a;
  bool ipv4 = false;
  EXPECT_TRUE(ParsePeerAddress(text, static_cast<int>(std::strlen(text)), a, ipv4)) << text;
  return a;
}

std::string Formatted(const char* text) {
  char out[64];
  FormatPeerAddress(Address(text), out, sizeof out);
  return out;
}

TEST(PeerRules, WhoIsLetIn) {
  struct Case {
    const char* rules;
    const char* peer;
    bool allowed;
  } cases[] = {
      {"192.168.1.0/24", "192.168.1.77", true},
      {"192.168.1.0/24", "192.168.2.77", false},
      {"192.168.1.0/24", "::ffff:192.168.1.9", true},  // an IPv4 peer on a dual-stack socket
      {"192.168.1.0/24", "127.0.0.1", false},           // this machine is not let in unless named
      {"10.0.0.5", "10.0.0.5", true},
      {"10.0.0.5", "10.0.0.6", false},
      {"10.0.0.0/7", "11.255.1.1", true},
      {"10.0.0.0/7", "12.0.0.1", false},
      {"10.0.0.0/7", "8.0.0.1", false},  // differs in the seventh bit only
      {"192.168.1.0/25", "192.168.1.64", true},  // the 26th bit is not looked at
      {"192.168.1.0/25", "192.168.1.128", false},  // the 25th is
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // every IPv4 address, no IPv6 one
      {"::/0", "2001:db8::1", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"fe80::1:2", "fe80::1:2", true},
      {"fe80::1:2", "fe80::1:3", false},
      {"127.0.0.2,::1", "::1", true},
      {"127.0.0.2,::1", "127.0.0.2", true},
      {"127.0.0.2,::1", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    PeerRules rules;
    ASSERT_TRUE(rules.Parse(c.rules)) << c.rules;
    EXPECT_EQ(rules.Allows(Address(c.peer)), c.allowed) << c.rules << " / " << c.peer;
  }
  EXPECT_TRUE(PeerRules{}.Allows(Address("203.0.113.9")));  // no list: anyone
}

TEST(PeerRules, WrongListsAreRefusedWhole) {
  for (const char* wrong : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4/33", "1.2.3.4/", "::1/129", "1::2::3",
                            "1:2:3:4:5:6:7:8:9", "12345::1", "1.2.3.4,", "host.example", "1.2.3.4/24x", ":1"}) {
    PeerRules rules;
    ASSERT_TRUE(rules.Parse("10.0.0.1"));
    EXPECT_FALSE(rules.Parse(wrong)) << wrong;
    // The list it had stays.
    EXPECT_TRUE(rules.Allows(Address("10.0.0.1"))) << wrong;
    EXPECT_FALSE(rules.Allows(Address("10.0.0.2"))) << wrong;
  }
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += (i ? "," : "") + std::string("10.0.0.") + std::to_string(i);
  PeerRules rules;
  EXPECT_FALSE(rules.Parse(seventeen.c_str()));
}

TEST(PeerRules, LoopbackAndTheirSpelling) {
  EXPECT_TRUE(IsLoopbackAddress(Address("127.0.0.1")));
  EXPECT_TRUE(IsLoopbackAddress(Address("127.45.0.9")));
  EXPECT_TRUE(IsLoopbackAddress(Address("::1")));
  EXPECT_FALSE(IsLoopbackAddress(Address("0.0.0.0")));
  EXPECT_FALSE(IsLoopbackAddress(Address("::")));
  EXPECT_FALSE(IsLoopbackAddress(Address("192.168.1.2")));
  EXPECT_EQ(Formatted("192.168.1.2"), "192.168.1.2");
  EXPECT_EQ(Formatted("::ffff:10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(Formatted("::1"), "::1");
  EXPECT_EQ(Formatted("2001:db8:0:0:1:0:0:1"), "2001:db8::1:0:0:1");
  EXPECT_EQ(Formatted("fe80::"), "fe80::");
  EXPECT_EQ(Formatted("1:2:3:4:5:6:7:8"), "1:2:3:4:5:6:7:8");
}

}  // namespace
}  // namespace comdrive
