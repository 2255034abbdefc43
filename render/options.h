// Reading the command line's values. Each parser returns an empty string on
// success, else what is wrong with the text.
#pragma once

#include <string>
#include <vector>

#include "veilmix.h"

namespace render {

// A mode name, in any case, or any integer, passed through unchanged; a
// message names `option`.
std::string parse_mode(const std::string& text, CombineMode& mode,
                       const std::string& option = "--mode");
// Modes as parse_mode takes them, separated by commas: the panes of a stack,
// front to back, from 1 to max_panes of them.
std::string parse_stack(const std::string& text, std::vector<CombineMode>& modes);
constexpr int max_panes = 8;
// "R,G,B,A"; with `allow_single`, also one value for all four channels.
std::string parse_color(const std::string& text, bool allow_single, Color& color);
// A 32-bit integer in decimal digits, with '-' before a negative one, as
// --mode and --stack take integers: no other base, sign or spaces.
std::string check_decimal(const std::string& text);
// "WxH", each 1..16384.
std::string parse_size(const std::string& text, int& width, int& height);

extern const char* const mode_names[VEILMIX_MODE_COUNT];

}  // namespace render
