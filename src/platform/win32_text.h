// UTF-8 <-> UTF-16 for the Win32 calls; Windows builds only.
#pragma once

#ifdef _WIN32
#include <string>
#include <string_view>

namespace sonavel::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's description of a Win32 error code, as UTF-8.
std::string describe_win32_error(unsigned long code);

}  // namespace sonavel::platform
#endif
