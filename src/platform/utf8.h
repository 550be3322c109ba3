#pragma once

#include <string>
#include <string_view>

namespace sonavel::platform {

// Returns the bytes as valid UTF-8: every ill-formed sequence becomes U+FFFD,
// one replacement per maximal ill-formed subpart, so that a damaged tag in a
// child's output costs a few characters and not the whole file.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace sonavel::platform
