// What veilmix-render asks of the operating system beyond the C++ library,
// one implementation file per system, chosen by the build. Every path and
// every text here is UTF-8, whatever the system's own encoding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace render {

// The program's arguments in UTF-8. Windows hands a program its command
// line in UTF-16, and `argv` holds only what the code page can spell, so
// they are taken from the wide command line there. There a console is also
// set to show UTF-8 while the program runs, lines written end in LF alone,
// and console events end the program with STATUS_CONTROL_C_EXIT.
std::vector<std::string> program_arguments(int argc, char** argv);

// The environment variable `name`, or empty when it is not set.
std::string environment(const char* name);

// std::fopen of a file named in UTF-8; null with errno set.
std::FILE* open_file(const std::string& path, const char* mode);

struct FileInfo {
    bool folder = false, regular = false;
    uint64_t size = 0;
};
// What `path` names: 0 with `info` filled, or -1 with errno set.
int file_info(const std::string& path, FileInfo& info);

// Whether standard error is a terminal (on Windows a console), where a
// progress bar redraws itself in place.
bool stderr_is_terminal();

// While a progress bar is on the screen, what ends the program (SIGINT,
// SIGTERM, SIGHUP or SIGQUIT; on Windows a console event) first ends the
// bar's line, so that what is printed next starts a line of its own.
// watch_bar_line(true) takes those events before the bar is first drawn, and
// watch_bar_line(false) gives them back as they were; bar_line_open() says
// whether the bar's line is open on the screen.
void watch_bar_line(bool on);
void bar_line_open(bool open);

// Whether the program's console is its own and closes when the program ends
// (console.h): on Windows, when Explorer starts it; never on other systems.
bool console_is_own();
// Waits until a key is pressed on the console.
void wait_for_key();

// A std::filesystem path from UTF-8, and back.
inline std::filesystem::path fs_path(std::string_view utf8) {
    return std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
}
inline std::string utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace render
