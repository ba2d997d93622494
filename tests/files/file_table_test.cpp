#include "files/file_table.h"

#include <gtest/gtest.h>

#include "files/dir_listing.h"
#include "wire/crc32.h"
#include "support/served_drives.h"

namespace comdrive {
namespace {

using testing::ServedDrives;
using testing::TempDir;

class FileTableTest : public ::testing::Test {
 protected:
  // The slot given for a file of drive C, -1 when none was; `why` is the
  // outcome.
  std::int32_t Open(const char* name) {
    std::int32_t slot = -1;
    why = files.OpenForRead((std::string("C:\\") + name).c_str(), slot);
    EXPECT_EQ(why.Ok(), slot >= 0);
    return slot;
  }
  std::int32_t Create(const char* name) {
    std::int32_t slot = -1;
    why = files.CreateForWrite((std::string("C:\\") + name).c_str(), slot);
    EXPECT_EQ(why.Ok(), slot >= 0);
    return slot;
  }
  // Bytes written, -1 on a failure.
  std::int32_t Write(std::int32_t slot, std::int32_t n, const std::uint8_t* data) {
    std::int32_t written = 0;
    return files.WriteFileChunk(slot, n, data, written).Ok() ? written : -1;
  }
  FsResult why;
  ServedDrives served;
  FileTable files{*served.fs};
};

TEST_F(FileTableTest, OpenMissingFileLeavesEverySlotFree) {
  EXPECT_EQ(Open("NOPE.TXT"), -1);
  EXPECT_EQ(why.failure, FsFailure::NotFound);
  for (int s = 0; s < kFileSlotCount; ++s) EXPECT_EQ(files.Slot(s).stream, nullptr);
}

TEST_F(FileTableTest, LowestFreeSlotAndTheEleventhOpen) {
  served.tmp.Write("C/A.TXT", "abc");
  for (int s = 0; s < kFileSlotCount; ++s) EXPECT_EQ(Open("A.TXT"), s);
  EXPECT_EQ(Open("A.TXT"), -1);
  EXPECT_EQ(why.failure, FsFailure::NoSlot);
  served.tmp.Write("C/KEEP.TXT", "keep");
  EXPECT_EQ(Create("KEEP.TXT"), -1);
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/KEEP.TXT"), "keep");  // not emptied
  EXPECT_TRUE(files.CloseFileSlot(nullptr, 3).Ok());
  EXPECT_EQ(Open("A.TXT"), 3);
  EXPECT_STREQ(files.Slot(3).path, "C:\\A.TXT");
}

TEST_F(FileTableTest, CreateEmptiesAnExistingFileAtOnce) {
  served.tmp.Write("C/OLD.TXT", "old content");
  std::int32_t s = Create("OLD.TXT");
  ASSERT_EQ(s, 0);
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/OLD.TXT"), "");
  const std::uint8_t data[] = {'n', 'e', 'w'};
  EXPECT_EQ(Write(s, 3, data), 3);
  EXPECT_TRUE(files.CloseFileSlot(nullptr, s).Ok());
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/OLD.TXT"), "new");
}

TEST_F(FileTableTest, BytesLeftSeekAndChunks) {
  served.tmp.Write("C/BIG.BIN", std::string(999, 'x'));
  std::int32_t s = Open("BIG.BIN");
  ASSERT_EQ(s, 0);
  EXPECT_EQ(files.FileBytesLeft(s), 999);
  EXPECT_TRUE(files.SeekFile(s, 1000).Ok());
  EXPECT_EQ(files.FileBytesLeft(s), -1);
  EXPECT_TRUE(files.SeekFile(s, 0).Ok());
  std::uint8_t buf[kMaxChunk + 16];
  EXPECT_EQ(files.ReadFileChunk(s, 500, buf), 500);
  EXPECT_EQ(files.FileBytesLeft(s), 499);
  EXPECT_EQ(files.ReadFileChunk(s, 1000, buf), 499);
  // Counts outside 0..16384 move nothing.
  EXPECT_TRUE(files.SeekFile(s, 0).Ok());
  EXPECT_EQ(files.ReadFileChunk(s, -1, buf), 0);
  EXPECT_EQ(files.ReadFileChunk(s, kMaxChunk + 1, buf), 0);
  EXPECT_EQ(files.FileBytesLeft(s), 999);
}

TEST_F(FileTableTest, SlotsThatNameNoFile) {
  std::uint8_t buf[4];
  for (std::int32_t s : {-1, 0, 9, 10, 12, 255}) {
    EXPECT_EQ(files.SeekFile(s, 0).failure, FsFailure::NotFound);
    EXPECT_FALSE(files.HasPosition(s));
    EXPECT_EQ(files.ReadFileChunk(s, 4, buf), 0);
    EXPECT_EQ(Write(s, 4, buf), -1);
    EXPECT_EQ(files.FileBytesLeft(s), 0);
    EXPECT_EQ(files.LineLength(s), 0);
    EXPECT_EQ(files.CloseFileSlot(nullptr, s).failure, FsFailure::NotFound);
    bool lineMode = true;
    files.SkipLineEnd(s, lineMode);
    EXPECT_FALSE(lineMode);
  }
}

TEST_F(FileTableTest, SameFileTwiceHasIndependentPositions) {
  served.tmp.Write("C/TWO.TXT", "0123456789");
  std::int32_t a = Open("TWO.TXT");
  std::int32_t b = Open("TWO.TXT");
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  files.SeekFile(a, 7);
  EXPECT_EQ(files.FileBytesLeft(a), 3);
  EXPECT_EQ(files.FileBytesLeft(b), 10);
}

TEST_F(FileTableTest, LinesAndTheirEnds) {
  struct Case {
    const char* content;
    std::int32_t firstLength;
    long positionAfterSkip;  // after reading the line and skipping its end
    std::int32_t nextLength;
  } cases[] = {
      {"AB\r\nCD", 2, 4, 2},  // CR LF
      {"AB\rCD", 2, 3, 2},    // lone CR
      {"AB\nCD", 2, 2, 0},    // a lone LF is not stepped over
      {"\r\nX", 0, 2, 1},     // empty line
      {"ABC", 3, 3, 0},       // end of file
  };
  for (const Case& c : cases) {
    served.tmp.Write("C/LINES.TXT", c.content);
    std::int32_t s = Open("LINES.TXT");
    ASSERT_GE(s, 0);
    EXPECT_EQ(files.LineLength(s), c.firstLength) << c.content;
    std::uint8_t buf[16];
    files.ReadFileChunk(s, c.firstLength, buf);
    bool lineMode = false;
    files.SkipLineEnd(s, lineMode);  // without lineMode nothing moves
    EXPECT_EQ(files.FileBytesLeft(s), static_cast<std::int32_t>(std::strlen(c.content)) - c.firstLength);
    lineMode = true;
    files.SkipLineEnd(s, lineMode);
    EXPECT_FALSE(lineMode);
    EXPECT_EQ(std::strlen(c.content) - files.FileBytesLeft(s), static_cast<std::size_t>(c.positionAfterSkip))
        << c.content;
    EXPECT_EQ(files.LineLength(s), c.nextLength) << c.content;
    files.CloseFileSlot(nullptr, s);
  }
}

TEST_F(FileTableTest, CloseStampSetsTheLastWriteTime) {
  std::int32_t s = Create("STAMP.TXT");
  ASSERT_EQ(s, 0);
  // 2021-03-04 05:06:08: date (41<<9 | 3<<5 | 4), time (5<<11 | 6<<5 | 4).
  std::uint16_t date = (41 << 9) | (3 << 5) | 4;
  std::uint16_t time = (5 << 11) | (6 << 5) | 4;
  const std::uint8_t stamp[4] = {static_cast<std::uint8_t>(date), static_cast<std::uint8_t>(date >> 8),
                                 static_cast<std::uint8_t>(time), static_cast<std::uint8_t>(time >> 8)};
  EXPECT_TRUE(files.CloseFileSlot(stamp, s).Ok());
  served.Work("C:");
  DirListing listing(served.drives, *served.fs);
  DirEntryFields e;
  ASSERT_TRUE(listing.FirstEntry("C:", e));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.name), 11), "STAMP   TXT");
  EXPECT_EQ(e.date, date);
  EXPECT_EQ(e.time, time);

  // No stamp, or one that is no date, leaves the time alone.
  const std::uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const std::uint8_t bad[4] = {0x00, 0x00, 0x00, 0x00};  // month 0
  for (const std::uint8_t* st : {none, bad}) {
    ASSERT_TRUE(files.OpenForRead("C:\\STAMP.TXT", s).Ok());
    EXPECT_TRUE(files.CloseFileSlot(st, s).Ok());
    ASSERT_TRUE(listing.FirstEntry("C:", e));
    EXPECT_EQ(e.date, date);
    served.Work("C:");
  }
}

// A file read or written in order from its start keeps a running CRC-32,
// so a check of it reads nothing again; any other way of moving through it
// (a piece ahead, a piece written again) leaves the check to a read.
TEST_F(FileTableTest, ARunningCrcChecksWhatWasMovedInOrder) {
  const std::string content = "0123456789abcdefghij";
  std::uint8_t scratch[64];
  std::uint8_t piece[8];
  std::uint32_t crc = 0;
  auto crcOf = [](const std::string& text) {
    return Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  // Read in order, one piece read twice: the CRC of what was read, even
  // after the file changed under it (nothing is read again).
  served.tmp.Write("C/IN.DAT", content);
  std::int32_t in = Open("IN.DAT");
  ASSERT_GE(in, 0);
  ASSERT_EQ(files.ReadFileChunk(in, 8, piece), 8);
  ASSERT_TRUE(files.SeekFile(in, 4).Ok());
  ASSERT_EQ(files.ReadFileChunk(in, 8, piece), 8);
  ASSERT_EQ(files.ReadFileChunk(in, 8, piece), 8);
  served.tmp.Write("C/IN.DAT", "01234567890123456789");
  EXPECT_EQ(files.Checksum(in, 0, 0x7FFFFFFF, scratch, sizeof scratch, crc), 20);
  EXPECT_EQ(crc, crcOf(content));
  // A piece skipped: the file is read for the check.
  std::int32_t skipping = Open("IN.DAT");
  ASSERT_TRUE(files.SeekFile(skipping, 10).Ok());
  ASSERT_EQ(files.ReadFileChunk(skipping, 8, piece), 8);
  EXPECT_EQ(files.Checksum(skipping, 0, 0x7FFFFFFF, scratch, sizeof scratch, crc), 20);
  EXPECT_EQ(crc, crcOf("01234567890123456789"));

  // Written in order: the closed file is vouched for; written again at an
  // earlier place, or a size that differs, it is not.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
  std::int32_t out = Create("OUT.DAT");
  ASSERT_EQ(Write(out, 10, bytes), 10);
  ASSERT_EQ(Write(out, 10, bytes + 10), 10);
  ASSERT_TRUE(files.CloseFileSlot(nullptr, out).Ok());
  EXPECT_TRUE(files.WrittenAs("C:\\OUT.DAT", crcOf(content), 20));
  EXPECT_FALSE(files.WrittenAs("C:\\OUT.DAT", crcOf(content), 19));
  EXPECT_FALSE(files.WrittenAs("C:\\IN.DAT", crcOf(content), 20));
  out = Create("OUT.DAT");
  ASSERT_EQ(Write(out, 10, bytes), 10);
  ASSERT_TRUE(files.SeekFile(out, 5).Ok());
  ASSERT_EQ(Write(out, 15, bytes + 5), 15);
  ASSERT_TRUE(files.CloseFileSlot(nullptr, out).Ok());
  EXPECT_FALSE(files.WrittenAs("C:\\OUT.DAT", crcOf(content), 20));
}

TEST_F(FileTableTest, OverlongPathIsRefusedWithoutTouchingTheDisk) {
  std::string deep = "C:\\" + std::string(kPathSize, 'X');
  std::int32_t slot = 0;
  EXPECT_EQ(files.CreateForWrite(deep.c_str(), slot).failure, FsFailure::NameTooLong);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(served.tmp.Path() / "C"), {}), 0);
}

}  // namespace
}  // namespace comdrive
