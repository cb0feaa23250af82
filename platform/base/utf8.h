#pragma once

#include <string>
#include <string_view>

// UTF-8 <-> UTF-16, independent of the process's narrow code page: native file names and the
// texts compiled into modules are UTF-8. Malformed input becomes U+FFFD; nothing throws.
namespace platform::base::utf8 {

std::u16string to_utf16(std::string_view text);
std::string from_utf16(std::u16string_view text);

} // namespace platform::base::utf8
