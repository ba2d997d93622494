// What an emulator wraps around the serial bytes it carries over TCP.
//
// DOSBox's null-modem (unless set transparent) greets a connection with
// FF 00 FF 00 FF 00, tells every change of its modem lines as FF <state>
// (bit 0 RTS, bit 1 DTR, bit 2 a break), doubles every data byte 0xFF,
// and reads the same from us.
//
// Emulators' Telnet lines (QEMU's -serial telnet:, DOSBox's telnet:1) are
// Telnet one way only: they send the guest's bytes as they are, 0xFF not
// doubled and no command after the opening negotiation (QEMU opens with
// one, DOSBox with none), and read what they are sent as Telnet, undoing a
// doubled 0xFF and taking 0xFF and a command byte as a command. So their
// opening is taken off, every later byte is data, and every 0xFF we send
// is doubled.
//
// True Telnet serial servers (ser2net, RFC 2217 port servers) send IAC
// (0xFF) commands among the bytes at any time and double a data 0xFF as
// IAC IAC both ways; RFC 2217 carries port settings in IAC SB 44 ... IAC
// SE. Their opening offers option 44, which tells them from an emulator.
//
// No request of the protocol starts with 0xFF, so a connection's first
// byte tells a framed peer from a plain one, and the first byte that is no
// command ends a Telnet opening.
#pragma once

#include <cstdint>

namespace comdrive {

enum class Framing : std::uint8_t {
  Auto,       // decided by the connection's first bytes
  Raw,        // bytes as they are
  NullModem,  // DOSBox's null-modem
  Telnet,     // an emulator's Telnet line: its opening taken off, 0xFF doubled towards it only
  Rfc2217,    // Telnet both ways, with RFC 2217's port settings
};

// The word after a TCP line's name that chooses a framing (",nullmodem",
// ",telnet", ",rfc2217", ",raw"); false for an unknown word.
bool FramingFromWord(const char* word, Framing& out);
const char* FramingName(Framing framing);

class LineFraming {
 public:
  static constexpr int kAnswerSize = 64;

  // A new connection, framed as `mode` says.
  void Start(Framing mode);
  // The mode as known so far: Auto until the first bytes decided it (a
  // Telnet opening is decided by its end, or by an offer of RFC 2217).
  Framing Mode() const { return mode_; }
  // True once after Auto found a framed peer.
  bool TakeRecognised();

  // Takes the framing off `n` bytes in place; returns how many data bytes
  // are left at the front. A sequence cut by the end of a read goes on at
  // the next call.
  int Decode(std::uint8_t* bytes, int n);
  // Frames data from `in` into `out`, whole escapes only; returns the bytes
  // written, `used` the data bytes taken.
  int Encode(const std::uint8_t* in, int n, std::uint8_t* out, int size, int& used) const;
  // Answers the peer's negotiations call for, to go out as they are.
  int TakeAnswers(std::uint8_t* out, int size);
  bool Plain() const { return mode_ == Framing::Raw; }

  // What the peer told of its port ("modem lines 03", "115200 8N1"); ""
  // if nothing.
  void DescribePeer(char* out, int size) const;

 private:
  enum class State : std::uint8_t { Data, Escape, Option, Sub, SubEscape };
  void EndOpening();
  void SeenComPort();
  void TelnetOption(std::uint8_t command, std::uint8_t option);
  void SubNegotiation();
  void Answer(std::uint8_t command, std::uint8_t option);

  Framing mode_ = Framing::Auto;
  State state_ = State::Data;
  bool firstSeen_ = false;
  bool recognised_ = false;
  // A Telnet opening under way: an emulator's, or with Auto one not yet
  // told apart; its commands are read, and its end decides.
  bool opening_ = false;
  // Our request for binary mode on an emulator's line, whose answers may
  // come after the guest's first bytes, even between two bytes of one of
  // its requests: an answer still awaited is taken off wherever a read
  // holds it whole, within the first bytes of the line.
  bool awaitWill_ = false;  // WILL or WONT BINARY, for our DO
  bool awaitDo_ = false;    // DO or DONT BINARY, for our WILL
  int awaitBudget_ = 0;     // data bytes left in which they may come
  // Moves bytes[from, n) to bytes[out...] without the awaited answers it
  // holds; returns the end of what it moved.
  int TakeAwaitedAnswers(std::uint8_t* bytes, int from, int n, int out);
  std::uint8_t command_ = 0;
  int peerLines_ = -1;  // DOSBox's last modem line state, or RFC 2217's modem state
  std::int32_t peerRate_ = 0;
  int peerDataBits_ = 0;
  int peerParity_ = 0;  // RFC 2217: 1 none, 2 odd, 3 even, 4 mark, 5 space
  int peerStopBits_ = 0;  // 1 one, 2 two, 3 one and a half
  std::uint8_t sub_[16] = {};
  int subLength_ = 0;
  bool answered_[2][256] = {};  // [0] a DO/DONT sent for an option, [1] a WILL/WONT
  std::uint8_t answers_[kAnswerSize] = {};
  int answerCount_ = 0;
};

}  // namespace comdrive
