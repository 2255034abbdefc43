#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iterator>

#include "bar_line.h"
#include "console.h"
#include "ending.h"
#include "system.h"
#include "wide.h"

namespace render {

using veilmix::system::narrow;
using veilmix::system::widen;

namespace {

// The console's output code page before this program set UTF-8, put back
// when it ends.
UINT console_code_page = 0;

void restore_code_page() {
    if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

// A console event ends the program with the console's code page as it was.
Ending restore_code_page_on_event(int) {
    restore_code_page();
    return Ending::end_now;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.push_back(narrow(wide[i]));
        LocalFree(wide);
    } else {
        arguments.assign(argv, argv + argc);
    }
    // Held for the whole run: console events end the program through the
    // one handler of ending.h, with the exit code the system gives.
    hold_ending_hook(restore_code_page_on_event);
    // Lines end in LF alone, as on other systems, in a file as on a console.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (UINT page = GetConsoleOutputCP();
        page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        console_code_page = page;
        std::atexit(restore_code_page);
    }
    return arguments;
}

std::string environment(const char* name) {
    const wchar_t* value = _wgetenv(widen(name).c_str());
    return value != nullptr ? narrow(value) : "";
}

std::FILE* open_file(const std::string& path, const char* mode) {
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

int file_info(const std::string& path, FileInfo& info) {
    struct _stat64 status;
    if (_wstat64(widen(path).c_str(), &status) != 0) return -1;
    info.folder = (status.st_mode & _S_IFMT) == _S_IFDIR;
    info.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    info.size = static_cast<uint64_t>(status.st_size);
    return 0;
}

// A console, not a pipe, a file or the NUL device (which the C library's
// isatty() takes for a terminal).
bool stderr_is_terminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void end_line_on_stderr() {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
}

bool console_is_own() {
    ConsoleFacts facts;
    DWORD ids[2], mode;
    facts.processes = GetConsoleProcessList(ids, static_cast<DWORD>(std::size(ids)));
    facts.input_is_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    // Wine's ntdll exports its version. The tests take its terminal for a
    // console of the program's own, to see the program wait there.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    facts.under_wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr &&
                       environment("VEILMIX_WINE_CONSOLE_IS_OWN") != "1";
    return waits_before_closing(facts);
}

// Any key, not only Enter: the console's input read event by event.
void wait_for_key() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(input, &mode);
    SetConsoleMode(input, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD read;
    while (ReadConsoleInputW(input, &record, 1, &read) && read == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    SetConsoleMode(input, mode);
}

}  // namespace render
