#include "serial/line_framing.h"

#include <cstdio>
#include <cstring>

namespace comdrive {

namespace {

constexpr std::uint8_t kIac = 0xFF;
constexpr std::uint8_t kDont = 0xFE;
constexpr std::uint8_t kDo = 0xFD;
constexpr std::uint8_t kWont = 0xFC;
constexpr std::uint8_t kWill = 0xFB;
constexpr std::uint8_t kSb = 0xFA;
constexpr std::uint8_t kSe = 0xF0;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kComPort = 44;
// The guest's bytes within which answers to our own requests are looked for.
constexpr int kAwaitedWithin = 4096;

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

bool FramingFromWord(const char* word, Framing& out) {
  if (std::strcmp(word, "nullmodem") == 0) {
    out = Framing::NullModem;
  } else if (std::strcmp(word, "telnet") == 0) {
    out = Framing::Telnet;
  } else if (std::strcmp(word, "rfc2217") == 0) {
    out = Framing::Rfc2217;
  } else if (std::strcmp(word, "raw") == 0) {
    out = Framing::Raw;
  } else {
    return false;
  }
  return true;
}

const char* FramingName(Framing framing) {
  switch (framing) {
    case Framing::NullModem: return "DOSBox null-modem framing";
    case Framing::Telnet: return "emulator Telnet framing (its opening taken off, 0xFF doubled towards it)";
    case Framing::Rfc2217: return "Telnet framing (RFC 2217)";
    case Framing::Raw: return "no framing";
    case Framing::Auto: break;
  }
  return "framing decided by the first bytes";
}

void LineFraming::Start(Framing mode) {
  *this = LineFraming{};
  mode_ = mode;
  // A Telnet peer chosen by its word is asked for binary mode both ways,
  // so that nothing of its text-mode rules (CR NUL) applies. DOSBox's
  // telnet:1 needs it most: until binary mode is agreed it takes a doubled
  // 0xFF for a command and passes no 0xFF to its guest at all.
  if (mode == Framing::Rfc2217 || mode == Framing::Telnet) {
    Answer(kDo, kBinary);
    Answer(kWill, kBinary);
  }
  opening_ = mode == Framing::Telnet;
  awaitWill_ = awaitDo_ = mode == Framing::Telnet;
  awaitBudget_ = kAwaitedWithin;
}

// An answer comes as the peer reads our first bytes, which may be while
// its guest is sending: between two requests, or between two bytes of one
// (seen under load). So while it is awaited, within the line's first
// bytes, it is taken off wherever a read holds it whole; each once. Moves
// the rest of bytes[from, n) to `out` and returns the new end.
int LineFraming::TakeAwaitedAnswers(std::uint8_t* bytes, int from, int n, int out) {
  for (int i = from; i < n;) {
    std::uint8_t command = i + 2 < n && bytes[i] == kIac && bytes[i + 2] == kBinary ? bytes[i + 1] : 0;
    if (awaitWill_ && (command == kWill || command == kWont)) {
      awaitWill_ = false;
      i += 3;
    } else if (awaitDo_ && (command == kDo || command == kDont)) {
      awaitDo_ = false;
      i += 3;
    } else {
      bytes[out++] = bytes[i++];
      --awaitBudget_;
    }
    if ((!awaitWill_ && !awaitDo_) || awaitBudget_ <= 0) {
      std::memmove(bytes + out, bytes + i, static_cast<std::size_t>(n - i));
      return out + n - i;
    }
  }
  return out;
}

// The first byte that is no command: an emulator's opening is over, and
// every byte from here on is the guest's.
void LineFraming::EndOpening() {
  opening_ = false;
  if (mode_ == Framing::Auto) {
    mode_ = Framing::Telnet;
    recognised_ = true;
  }
}

bool LineFraming::TakeRecognised() {
  bool was = recognised_;
  recognised_ = false;
  return was;
}

void LineFraming::Answer(std::uint8_t command, std::uint8_t option) {
  bool& sent = answered_[command == kDo || command == kDont ? 0 : 1][option];
  // One answer per option and direction: a peer that asks again gets none,
  // so two refusing sides cannot talk in a loop.
  if (sent || answerCount_ + 3 > kAnswerSize) return;
  sent = true;
  answers_[answerCount_++] = kIac;
  answers_[answerCount_++] = command;
  answers_[answerCount_++] = option;
}

void LineFraming::TelnetOption(std::uint8_t command, std::uint8_t option) {
  // Binary mode is taken; every other option is refused.
  if (command == kWill) Answer(option == kBinary ? kDo : kDont, option);
  if (command == kDo) Answer(option == kBinary ? kWill : kWont, option);
}

// RFC 2217's settings, as the side that sets them sends them (1..) or the
// side that reports them (101..).
void LineFraming::SubNegotiation() {
  if (subLength_ < 3 || sub_[0] != kComPort) return;
  int command = sub_[1] >= 100 ? sub_[1] - 100 : sub_[1];
  const std::uint8_t* value = sub_ + 2;
  int length = subLength_ - 2;
  if (command == 1 && length >= 4) peerRate_ = static_cast<std::int32_t>(Be32(value));
  if (command == 2 && value[0] != 0) peerDataBits_ = value[0];
  if (command == 3 && value[0] != 0) peerParity_ = value[0];
  if (command == 4 && value[0] != 0) peerStopBits_ = value[0];
  if (command == 7) peerLines_ = value[0];
}

// An offer of RFC 2217 in an opening not yet told apart: a true Telnet
// serial server, whose commands come at any time.
void LineFraming::SeenComPort() {
  if (mode_ != Framing::Auto || !opening_) return;
  mode_ = Framing::Rfc2217;
  opening_ = false;
  recognised_ = true;
}

int LineFraming::Decode(std::uint8_t* bytes, int n) {
  int out = 0;
  for (int i = 0; i < n; ++i) {
    // Bytes that carry no framing any more go as they are, in one move.
    if (mode_ == Framing::Raw || (mode_ == Framing::Telnet && !opening_)) {
      if ((awaitWill_ || awaitDo_) && awaitBudget_ > 0) return TakeAwaitedAnswers(bytes, i, n, out);
      std::memmove(bytes + out, bytes + i, static_cast<std::size_t>(n - i));
      return out + n - i;
    }
    std::uint8_t b = bytes[i];
    if (mode_ == Framing::Auto && !opening_) {
      if (!firstSeen_) {
        firstSeen_ = true;
        if (b != kIac) {
          mode_ = Framing::Raw;
          --i;  // the first byte is data
          continue;
        }
        state_ = State::Escape;
        continue;
      }
      // The byte after the first 0xFF: a Telnet command opens a Telnet
      // line (told apart at the end of its opening), anything else is
      // DOSBox's modem lines.
      if (b >= kSe && b != kIac) {
        opening_ = true;
      } else {
        mode_ = Framing::NullModem;
        recognised_ = true;
      }
    }
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Escape;
        } else if (opening_) {
          EndOpening();
          --i;  // the guest's first byte, taken as it is
        } else {
          bytes[out++] = b;
        }
        break;
      case State::Escape:
        state_ = State::Data;
        if (b == kIac) {
          if (opening_) EndOpening();  // a doubled 0xFF is data
          bytes[out++] = kIac;
        } else if (mode_ == Framing::NullModem) {
          peerLines_ = b;
        } else if (b >= kWill && b <= kDont) {
          command_ = b;
          state_ = State::Option;
        } else if (b == kSb) {
          subLength_ = 0;
          state_ = State::Sub;
        }
        break;  // other Telnet commands (NOP, GA...) carry nothing for us
      case State::Option:
        if (b == kComPort) SeenComPort();
        if (b == kBinary && (command_ == kWill || command_ == kWont)) awaitWill_ = false;
        if (b == kBinary && (command_ == kDo || command_ == kDont)) awaitDo_ = false;
        TelnetOption(command_, b);
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == kIac) {
          state_ = State::SubEscape;
        } else if (subLength_ < static_cast<int>(sizeof sub_)) {
          sub_[subLength_++] = b;
        }
        break;
      case State::SubEscape:
        if (b == kSe) {
          if (subLength_ > 0 && sub_[0] == kComPort) SeenComPort();
          SubNegotiation();
          state_ = State::Data;
        } else {
          if (b == kIac && subLength_ < static_cast<int>(sizeof sub_)) sub_[subLength_++] = b;
          state_ = State::Sub;
        }
        break;
    }
  }
  return out;
}

int LineFraming::Encode(const std::uint8_t* in, int n, std::uint8_t* out, int size, int& used) const {
  if (mode_ == Framing::Raw || mode_ == Framing::Auto) {
    // Until a framed peer is known, bytes go as they are: a plain client
    // speaks first.
    int k = n < size ? n : size;
    std::memcpy(out, in, static_cast<std::size_t>(k));
    used = k;
    return k;
  }
  int w = 0;
  int i = 0;
  for (; i < n; ++i) {
    int need = in[i] == kIac ? 2 : 1;
    if (w + need > size) break;
    out[w++] = in[i];
    if (need == 2) out[w++] = kIac;
  }
  used = i;
  return w;
}

int LineFraming::TakeAnswers(std::uint8_t* out, int size) {
  int k = answerCount_ < size ? answerCount_ : size;
  std::memcpy(out, answers_, static_cast<std::size_t>(k));
  std::memmove(answers_, answers_ + k, static_cast<std::size_t>(answerCount_ - k));
  answerCount_ -= k;
  return k;
}

void LineFraming::DescribePeer(char* out, int size) const {
  out[0] = '\0';
  int used = 0;
  auto put = [&](const char* format, auto... values) {
    if (used < size) used += std::snprintf(out + used, static_cast<std::size_t>(size - used), format, values...);
  };
  if (peerRate_ > 0) put("%ld", static_cast<long>(peerRate_));
  if (peerDataBits_ > 0) {
    static const char kParity[] = "?NOEMS";
    put("%s%d%c%s", used > 0 ? " " : "", peerDataBits_, kParity[peerParity_ >= 1 && peerParity_ <= 5 ? peerParity_ : 0],
        peerStopBits_ == 2 ? "2" : peerStopBits_ == 3 ? "1.5" : "1");
  }
  if (peerLines_ >= 0) put("%smodem lines %02X", used > 0 ? ", " : "", static_cast<unsigned>(peerLines_));
}

}  // namespace comdrive
