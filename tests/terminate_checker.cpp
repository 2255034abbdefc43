// Ends veilmix-render --check with TerminateProcess while a group's process
// runs, as a farm's supervisor or Task Manager's End task ends it, and sees
// whether that group's process ends with it.
// Usage: terminate_checker PROGRAM MODULE
// Starts PROGRAM --check --only order --timeout 60 --shader MODULE, its
// output discarded, and waits until a child process of it has loaded MODULE
// (the group runs: with a module whose Veilmix never returns, it would run
// for the whole time limit). Then ends the checker with TerminateProcess and
// waits up to 10 s for that child to end; a child still running then is
// ended here, so that nothing is left behind. Prints "group gone" (exit 0)
// or "group left running" (exit 1); what kept it from getting so far, with
// exit 3.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwctype>
#include <string>

namespace {

int cannot(const char* what) {
    std::printf("%s: error %lu\n", what, static_cast<unsigned long>(GetLastError()));
    return 3;
}

ULONGLONG created(HANDLE process) {
    FILETIME times[4];
    if (!GetProcessTimes(process, &times[0], &times[1], &times[2], &times[3])) return 0;
    return (static_cast<ULONGLONG>(times[0].dwHighDateTime) << 32) | times[0].dwLowDateTime;
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// A child process of `parent` that has loaded the module named `module`
// (a file name, in lower case), opened; null while there is none. A process
// whose parent's number is the checker's but which started before it had
// another parent of that number.
HANDLE group_process(DWORD parent, ULONGLONG parent_created, const std::wstring& module) {
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE found = nullptr;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(processes, &entry); more && found == nullptr;
         more = Process32NextW(processes, &entry)) {
        if (entry.th32ParentProcessID != parent) continue;
        HANDLE child =
            OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                        entry.th32ProcessID);
        if (child == nullptr) continue;
        bool loaded = false;
        HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, entry.th32ProcessID);
        if (modules != INVALID_HANDLE_VALUE) {
            MODULEENTRY32W each{};
            each.dwSize = sizeof each;
            for (BOOL next = Module32FirstW(modules, &each); next && !loaded;
                 next = Module32NextW(modules, &each))
                loaded = lower(each.szModule) == module;
            CloseHandle(modules);
        }
        if (loaded && created(child) >= parent_created)
            found = child;
        else
            CloseHandle(child);
    }
    CloseHandle(processes);
    return found;
}

}  // namespace

int main() {
    _setmode(_fileno(stdout), _O_BINARY);  // "\n", as the test reads it
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr || count != 3) {
        std::printf("usage: terminate_checker PROGRAM MODULE\n");
        return 3;
    }
    const std::wstring program = words[1], module_path = words[2];
    std::wstring module = module_path.substr(module_path.find_last_of(L"\\/") + 1);
    module = lower(module);
    // No Windows file name holds a double quote: each path, quoted, is one
    // word.
    std::wstring line =
        L"\"" + program + L"\" --check --only order --timeout 60 --shader \"" + module_path + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE discard = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    if (discard == INVALID_HANDLE_VALUE) return cannot("cannot open NUL");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = discard;
    startup.hStdError = discard;
    PROCESS_INFORMATION checker{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &checker))
        return cannot("cannot start the checker");
    CloseHandle(checker.hThread);
    CloseHandle(discard);
    const ULONGLONG checker_created = created(checker.hProcess);
    HANDLE group = nullptr;
    for (int i = 0; i < 600 && group == nullptr; ++i) {
        if (WaitForSingleObject(checker.hProcess, 0) == WAIT_OBJECT_0) {
            std::printf("the checker ended before a group ran\n");
            return 3;
        }
        group = group_process(checker.dwProcessId, checker_created, module);
        if (group == nullptr) Sleep(50);
    }
    if (group == nullptr) {
        TerminateProcess(checker.hProcess, 1);
        std::printf("no group started\n");
        return 3;
    }
    if (!TerminateProcess(checker.hProcess, 1)) {
        const int status = cannot("cannot end the checker");
        TerminateProcess(group, 1);
        return status;
    }
    WaitForSingleObject(checker.hProcess, INFINITE);
    CloseHandle(checker.hProcess);
    if (WaitForSingleObject(group, 10000) == WAIT_OBJECT_0) {
        std::printf("group gone\n");
        return 0;
    }
    TerminateProcess(group, 1);
    WaitForSingleObject(group, 10000);
    std::printf("group left running\n");
    return 1;
}
