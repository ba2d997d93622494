// Arbitrary server bytes into what comdrive-client makes of them: a reply
// read off the line, its payload taken as a listing in each code page, and
// every listed name judged for the local disk and shown for the terminal.
// Fails on any sanitizer report, and when a name the client would make
// holds a step out of its folder, or a shown name holds a control byte.
//
// The first input byte picks the longest reply the read allows (as a READ
// of that many pieces asks), the second the code page.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "tools/client_session.h"
#include "tools/local_names.h"
#include "wire/code_page.h"
#include "wire/reply_reader.h"

namespace {

using namespace comdrive;

// The input as a line that hands out its bytes in runs of varying length,
// and then falls silent.
class ScriptedLine : public ReplyLine {
 public:
  ScriptedLine(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t ReadSome(std::uint8_t* out, std::size_t max, int) override {
    if (at_ >= size_) return 0;
    std::size_t n = std::min({max, size_ - at_, std::size_t{1} + data_[at_] % 97});
    std::memcpy(out, data_ + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void Check(const std::string& name, const FilePrimitives& local) {
  if (ListedNameProblem(name, local).empty()) {
    bool step = name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos;
    for (char c : name) step = step || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (step) std::abort();
  }
  for (char c : Printable(name)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<FilePrimitives> local = MakeFilePrimitives();
  static const int kPages[] = {437, 850, 866, 852, 1252};
  if (size < 2) return 0;
  std::int32_t most = static_cast<std::int32_t>(data[0]) * 1024;
  const CodePage* page = CodePage::Find(kPages[data[1] % (sizeof kPages / sizeof kPages[0])]);
  if (page == nullptr) page = CodePage::Find(437);
  ScriptedLine line(data + 2, size - 2);
  // Replies one after another, as a session reads them.
  for (int i = 0; i < 8; ++i) {
    ReplyFrame reply;
    ReplyRead outcome = ReadReply(line, 0, reply, most);
    if (outcome == ReplyRead::Silent) break;
    if (outcome != ReplyRead::Whole) continue;
    if (reply.payload.size() > static_cast<std::size_t>(std::max(most, kMaxPayload))) std::abort();
    std::vector<RemoteEntry> entries;
    DecodeListing(reply.payload.data(), reply.payload.size(), *page, entries);
    // A listing of comdrive's own carries its position first.
    if (reply.payload.size() >= 4) DecodeListing(reply.payload.data() + 4, reply.payload.size() - 4, *page, entries);
    // One with host names behind its entries: each whole record lies in
    // the payload.
    std::size_t before = entries.size();
    if (reply.payload.size() >= 4) {
      DecodeHostListing(reply.payload.data() + 4, reply.payload.size() - 4, *page, entries);
    }
    std::size_t bytes = 0;
    for (std::size_t k = before; k < entries.size(); ++k) bytes += 33 + entries[k].host.size();
    if (bytes + 4 > reply.payload.size() && entries.size() > before) std::abort();
    for (const RemoteEntry& e : entries) {
      Check(e.name, *local);
      if (!e.host.empty()) Check(e.host, *local);
    }
  }
  RemotePath path;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (ParseRemotePath(text, path)) {
    for (const std::string& part : path.parts) Check(part, *local);
  }
  return 0;
}
