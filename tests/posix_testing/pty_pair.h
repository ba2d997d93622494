// A pseudo-terminal pair: the test holds the master side and hands the
// slave's path to the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/reply_reader.h"

namespace comdrive::testing {

struct TermiosView {
  std::int32_t rate = 0;
  int dataBits = 0;
  bool parity = false;
  bool oddParity = false;
  bool inputCheck = false;
  bool twoStopBits = false;
  bool hardwareFlow = false;
  bool hangUpOnClose = false;
  bool canonical = false;
  bool echo = false;
};

class PtyPair : public ReplyLine {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  // Closes the slave descriptor the pair was made with, so that only the
  // code under test holds the slave.
  void CloseSlave();

  bool WriteAll(const std::vector<std::uint8_t>& bytes);
  // Reads until `count` bytes came or `timeoutMs` passed.
  std::vector<std::uint8_t> ReadExactly(std::size_t count, int timeoutMs);
  // What has come, up to `max` bytes, waiting up to `waitMs` for the first.
  std::size_t ReadSome(std::uint8_t* out, std::size_t max, int waitMs) override;
  // Reads whatever arrives within `timeoutMs`.
  std::vector<std::uint8_t> ReadFor(int timeoutMs);
  // Bytes the slave side wrote that wait at the master, not yet read.
  int WaitingAtMaster() const;
  // The slave's settings as the master side reports them.
  TermiosView Settings() const;
  int MasterFd() const { return master_; }
  int SlaveFd() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace comdrive::testing
