/*
 * Turns the text of command-line values into modes, colours and sizes, reporting failure as a
 * message rather than an exception. Lists are first cut at their separator, then each part goes
 * through one strict number reader that must consume the whole text. Modes are looked up by name
 * before being tried as integers. An output argument may already be partly written when a message
 * comes back, so callers should use it only after an empty string.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "image_io.h"

namespace render {

// The position is the mode's number: parse_mode stores the index of the matching name, so
// "multiply" gives 2. Names must be lower case to match.
const char* const mode_names[VEILMIX_MODE_COUNT] = {"mix",        "add",     "multiply",
                                                    "difference", "minimum", "maximum"};

namespace {

// errc() on success; result_out_of_range for a number beyond the type.
template <class T> std::errc read_number(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Leftover characters are checked before the range, so "1e99x" read as a float is invalid,
    // while "1e99" is out of range.
    if (text.empty() || ptr != end) return std::errc::invalid_argument;
    return ec;
}

template <class T> bool parse_number(const std::string& text, T& value) {
    return read_number(text, value) == std::errc();
}

// Keeps empty parts and returns at least one: "a,,b" gives "a", "", "b", and an empty text gives
// one empty part.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

std::string parse_mode(const std::string& text, CombineMode& mode, const std::string& option) {
    std::string name = text;
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (int i = 0; i < VEILMIX_MODE_COUNT; ++i) {
        if (name == mode_names[i]) {
            mode = i;
            return "";
        }
    }
    if (parse_number(text, mode)) return "";
    return option + ": '" + text +
           "' is neither a mode (mix, add, multiply, difference, minimum, maximum) nor a 32-bit "
           "integer";
}

std::string parse_stack(const std::string& text, std::vector<CombineMode>& modes) {
    // Each entry first: a list that is too long because of a stray comma is
    // told of its empty entry.
    std::vector<std::string> parts = split(text, ',');
    // Sized up front so that parse_mode can write each entry in place.
    modes.assign(parts.size(), 0);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) return "--stack: '" + text + "' has an empty entry";
        if (std::string error = parse_mode(parts[i], modes[i], "--stack"); !error.empty())
            return error;
    }
    if (parts.size() > max_panes)
        return "--stack: '" + text + "' has " + std::to_string(parts.size()) + " panes; at most " +
               std::to_string(max_panes);
    return "";
}

std::string parse_color(const std::string& text, bool allow_single, Color& color) {
    std::vector<std::string> parts = split(text, ',');
    float v[4];
    bool ok = parts.size() == 4 || (allow_single && parts.size() == 1);
    // A wrong count clears ok before the loop starts, so v's four elements are never overrun.
    for (size_t i = 0; ok && i < parts.size(); ++i) {
        std::errc ec = read_number(parts[i], v[i]);
        if (ec == std::errc::result_out_of_range)
            return "'" + parts[i] + "' is out of the range of a float";
        ok = ec == std::errc();
    }
    if (!ok)
        return std::string("'") + text + "' is not " + (allow_single ? "one number or " : "") +
               "four numbers R,G,B,A";
    if (parts.size() == 1) v[1] = v[2] = v[3] = v[0];
    color = Color{v[0], v[1], v[2], v[3]};
    return "";
}

std::string check_decimal(const std::string& text) {
    int32_t value;
    if (parse_number(text, value)) return "";
    return "'" + text + "' is not a 32-bit decimal integer";
}

std::string parse_size(const std::string& text, int& width, int& height) {
    std::vector<std::string> parts = split(text, 'x');
    // The order matters: the sides are compared only after both have parsed. "640x480x2" fails on
    // its three parts, "640x0" on its height.
    if (parts.size() != 2 || !parse_number(parts[0], width) || !parse_number(parts[1], height) ||
        width < 1 || height < 1 || width > max_side || height > max_side)
        return "--size: '" + text + "' is not WxH with each side from 1 to " +
               std::to_string(max_side);
    return "";
}

}  // namespace render
