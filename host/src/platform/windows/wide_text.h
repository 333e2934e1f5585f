// UTF-8 (the host's text) to and from UTF-16 (the Win32 "W" functions' text), and the
// system's own sentence for an error code.
#pragma once

#include <string>
#include <string_view>

namespace tolva::platform {

// UTF-8 bytes as UTF-16; each maximal invalid sequence becomes U+FFFD, so the result is
// always well-formed. An embedded NUL is kept (callers passing a C string stop at it).
std::wstring to_wide(std::string_view utf8);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view utf16);

// The system's message for a Win32 error code (GetLastError, an HRESULT's low word and
// the like), on one line, ending in a full stop; "Windows error <code>." when the system
// has none.
std::string system_error_text(unsigned long code);

}  // namespace tolva::platform
