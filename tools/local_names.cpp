/*
 * Checks names that come from a server before they are used locally, and formats text for columns
 * on a terminal.
 */
#include "tools/local_names.h"

#include "platform/file_primitives.h"
#include "wire/escaped_text.h"

namespace comdrive {

std::string ListedNameProblem(const std::string& name, const FilePrimitives& local) {
  if (name.empty()) return "is empty";
  if (name == "." || name == "..") return "is a step to a folder, not a name";
  for (char ch : name) {
    // Unsigned, since UTF-8 bytes from 0x80 up could be negative as char and pass for control
    // bytes.
    auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\') return "holds a folder separator";
    if (c == ':') return "holds a ':' (a drive or a stream, not a name)";
    if (c < 0x20 || c == 0x7F) return "holds a control byte";
    if (c == '*' || c == '?') return "holds a wildcard, which no DOS name holds";
  }
  if (const char* why = local.NewNameProblem(name)) return why;
  return "";
}

std::string Printable(const std::string& text) { return EscapedText(text); }

std::size_t TextWidth(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) {
    // Bytes of the form 10xxxxxx are skipped, so C3 A9 counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string PaddedTo(const std::string& text, std::size_t width) {
  std::size_t w = TextWidth(text);
  // Longer text is returned whole, never cut.
  return w >= width ? text : text + std::string(width - w, ' ');
}

}  // namespace comdrive
