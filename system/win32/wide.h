// Text between UTF-8, which the programs use throughout, and the UTF-16 of
// the Windows API's wide functions, for the files of system/win32/.
#pragma once

#include <string>
#include <string_view>

namespace veilmix::system {

// Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace veilmix::system
