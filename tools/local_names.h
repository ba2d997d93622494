// A server's names on their way to the local disk and the terminal. The
// client trusts its server no more than the server trusts its client: a
// listed name is one entry of one folder, or it is not copied.
#pragma once

#include <cstddef>
#include <string>

namespace comdrive {

class FilePrimitives;

// Why a name from a server cannot be made in a local folder, or "": empty,
// "." or "..", a separator ('/', '\\'), a drive's or stream's ':', a NUL or
// another control byte, a wildcard, or what this system cannot hold (a
// device's name on Windows).
std::string ListedNameProblem(const std::string& name, const FilePrimitives& local);

// A name or message as a terminal shows it: control bytes escaped as the
// server's log escapes them.
std::string Printable(const std::string& text);

// How many characters of UTF-8 text a terminal shows (continuation bytes
// are no characters of their own), for columns.
std::size_t TextWidth(const std::string& text);

// `text` made `width` characters wide with blanks after it.
std::string PaddedTo(const std::string& text, std::size_t width);

}  // namespace comdrive
