// The reply body as text: decoded by the charset its Content-Type names, UTF-8 when it names none.
#pragma once

#include <string>

#include "windows.h"

namespace transport {

// The charset parameter of a Content-Type value, lower case and unquoted; empty when there is none.
std::string CharsetOf(const std::string& contentType);
// The code page of a charset name (lower case), 0 when the agent does not know it.
UINT CodePageOfCharset(const std::string& charset);
// False when the charset is one the agent cannot decode; `text` is then left empty. Bytes that are
// not valid in the charset become U+FFFD; a byte-order mark stays for the caller to see.
bool DecodeReply(const std::string& body, const std::string& contentType, std::u16string* text);

}  // namespace transport
