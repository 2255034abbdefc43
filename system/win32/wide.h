// Text between UTF-8, which the programs use throughout, and the UTF-16 of
// the Windows API's wide functions. For the Windows files alone.
#pragma once

#include <string>
#include <string_view>

namespace veilmix::hosting {

// Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace veilmix::hosting
