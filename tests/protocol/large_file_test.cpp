// Files past 2 GiB and past 4 GiB: sizes and positions cross the wire as
// unsigned 32-bit numbers, so a file below 4 GiB is served whole and one
// of 4 GiB or more is refused, never served as a shorter file. The files
// are sparse, in the test's own folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/link_harness.h"

namespace comdrive {
namespace {

using testing::Bytes;
using testing::Header;
using testing::LinkHarness;
using testing::Packed;
using testing::Reply;
using testing::Request;
using testing::WithChecksum;
namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1ull << 30;

class LargeFileTest : public LinkHarness {
 protected:
  LargeFileTest() { Select(0); }

  fs::path Host(const std::string& name) const { return served.tmp.Path() / "C" / name; }

  // A sparse file of `size` bytes with `marks` written at their offsets.
  void MakeSparse(const std::string& name, std::uint64_t size,
                  const std::vector<std::pair<std::uint64_t, std::string>>& marks = {}) {
    { std::ofstream(Host(name), std::ios::binary); }
    fs::resize_file(Host(name), size);
    for (const auto& [at, text] : marks) Poke(name, at, text);
  }
  void Poke(const std::string& name, std::uint64_t at, const std::string& text) {
    std::fstream f(Host(name), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::string Peek(const std::string& name, std::uint64_t at, std::size_t n) {
    std::ifstream f(Host(name), std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    std::string s(n, '\0');
    f.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(f.gcount()));
    return s;
  }

  std::uint32_t Flen(const Reply& open) {
    return open.payload.size() == 4 ? static_cast<std::uint32_t>(GetLe32(open.payload.data())) : 0xDEADBEEF;
  }
  // The size a listing of the whole folder gives `packed`.
  std::int64_t ListedSize(const char* packed) {
    Bytes p(4);
    PutLe32(p.data(), 16384);
    Bytes all(11, '*');
    p.insert(p.end(), all.begin(), all.end());
    p.push_back(0);
    Reply r = Exchange(Request(CommandCode::RDIR, 0, p));
    for (std::size_t at = 0; at + 32 <= r.payload.size(); at += 32) {
      if (std::string(r.payload.begin() + static_cast<long>(at), r.payload.begin() + static_cast<long>(at) + 11) == packed) {
        return static_cast<std::uint32_t>(GetLe32(r.payload.data() + at + 28));
      }
    }
    return -1;
  }
};

// Reading a file of each size at the places a DOS program reaches: its
// start, past 2 GiB after a SEEK, and its end.
TEST_F(LargeFileTest, FilesBelowFourGiBAreServedWhole) {
  struct Case {
    const char* host;
    const char* packed;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"G3.BIN", "G3      BIN", 3 * kGiB},
      {"G4.BIN", "G4      BIN", 4 * kGiB - 1},
  };
  const std::uint64_t past2 = 0x80000010;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Select(0);
    MakeSparse(c.host, c.size, {{0, "HEAD"}, {past2, "MARK"}, {c.size - 4, "TAIL"}});
    EXPECT_EQ(ListedSize(c.packed), static_cast<std::int64_t>(c.size));
    Reply open = Exchange(Request(CommandCode::OPEN, 0, Packed(c.packed)));
    ASSERT_EQ(open.header.index, 0);
    EXPECT_EQ(Flen(open), c.size);
    EXPECT_EQ(Read(0, 4), "HEAD");
    EXPECT_EQ(Seek(0, past2).header.code, REPLY_ACK);
    EXPECT_EQ(Read(0, 4), "MARK");
    EXPECT_EQ(Seek(0, static_cast<std::uint32_t>(c.size - 4)).header.code, REPLY_ACK);
    EXPECT_EQ(Read(0, 100), "TAIL");
    // The last position a DOS client can name lies at or past the end.
    EXPECT_EQ(Seek(0, 0xFFFFFFFF).header.code, REPLY_ACK);
    EXPECT_EQ(Read(0, 100), "");
    EXPECT_EQ(Exchange(Request(CommandCode::CLOS, 0, Bytes(4, 0xFF))).header.code, REPLY_ACK);
    fs::remove(Host(c.host));
  }
  link.SetReportLevel(1);
  Select(0);
  MakeSparse("G3.BIN", 3 * kGiB);
  ASSERT_EQ(Exchange(Request(CommandCode::OPEN, 0, Packed("G3      BIN"))).header.index, 0);
  log.Take();
  Seek(0, 0xC0000000);
  EXPECT_EQ(log.Take(), "SEEK 3221225472 (tell=3221225472)\n");
}

TEST_F(LargeFileTest, FilesOfFourGiBOrMoreAreListedAtTheLimitAndRefused) {
  MakeSparse("HUGE.BIN", 4 * kGiB + 100, {{0, "HEAD"}});
  EXPECT_EQ(ListedSize("HUGE    BIN"), 0xFFFFFFFF);
  log.Take();
  // Told at the default report level: the file is there, and refused.
  for (CommandCode code : {CommandCode::OPEN, CommandCode::WOPN}) {
    Select(0);
    log.Take();
    Reply open = Exchange(Request(code, 0, Packed("HUGE    BIN")));
    EXPECT_EQ(open.header.index, 0xFF);
    EXPECT_EQ(Flen(open), 0u);
    std::string said = log.Take();
    EXPECT_NE(said.find("findex=-1 flen=0\n"), std::string::npos) << said;
    EXPECT_NE(said.find("error: C:\\HUGE.BIN: 4 GiB or more"), std::string::npos) << said;
  }
  EXPECT_FALSE(files.InUse(0));
  EXPECT_EQ(fs::file_size(Host("HUGE.BIN")), 4 * kGiB + 100);
  EXPECT_EQ(Peek("HUGE.BIN", 0, 4), "HEAD");
}

// Writes land where the client put them, up to the last byte a DOS client
// can count; one that would cross it is refused whole.
TEST_F(LargeFileTest, WritesLandAtTheirPositionUpToFourGiBLessOne) {
  ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed("NEW     BIN"))).header.index, 0);
  EXPECT_EQ(Write(0, "ABCDEFGH"), REPLY_ACK);
  EXPECT_EQ(Seek(0, 0x80000010).header.code, REPLY_ACK);
  EXPECT_EQ(Write(0, "XYZ"), REPLY_ACK);
  EXPECT_EQ(Seek(0, 0xFFFFFFF0).header.code, REPLY_ACK);
  log.Take();
  // 16 bytes from 0xFFFFFFF0 would end at 4 GiB: nothing of them is written.
  EXPECT_EQ(Write(0, std::string(16, 'Q')), REPLY_NAK);
  EXPECT_NE(log.Take().find("WRIT error: C:\\NEW.BIN: 16 bytes would take the file past 4 GiB - 1 bytes"),
            std::string::npos);
  EXPECT_EQ(Write(0, std::string(15, 'E')), REPLY_ACK);
  EXPECT_EQ(Write(0, "!"), REPLY_NAK);
  EXPECT_EQ(Exchange(Request(CommandCode::CLOS, 0, Bytes(4, 0xFF))).header.code, REPLY_ACK);
  EXPECT_EQ(fs::file_size(Host("NEW.BIN")), 4 * kGiB - 1);
  EXPECT_EQ(Peek("NEW.BIN", 0, 8), "ABCDEFGH");
  EXPECT_EQ(Peek("NEW.BIN", 0x80000010 - 2, 7), std::string("\0\0XYZ\0\0", 7));
  EXPECT_EQ(Peek("NEW.BIN", 0xFFFFFFF0, 20), std::string(15, 'E'));
}

}  // namespace
}  // namespace comdrive
