#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "check_process.h"
#include "module_loader.h"
#include "wide.h"

namespace check {

namespace {

// An argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
    std::wstring text = L"\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < word.size() && word[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == word.size()) {
            text.append(slashes * 2, L'\\');
            break;
        }
        if (word[i] == L'"')
            text.append(slashes * 2 + 1, L'\\');
        else
            text.append(slashes, L'\\');
        text += word[i];
    }
    return text + L"\"";
}

// The exceptions a module's code can raise, as the system names them.
std::string exception_text(DWORD code) {
    static const struct {
        DWORD code;
        const char* name;
    } known[] = {
        {0xC0000005, "access violation"},
        {0xC0000006, "in-page error"},
        {0xC000001D, "illegal instruction"},
        {0xC0000025, "noncontinuable exception"},
        {0xC0000026, "invalid disposition"},
        {0xC000008C, "array bounds exceeded"},
        {0xC000008D, "float denormal operand"},
        {0xC000008E, "float divide by zero"},
        {0xC000008F, "float inexact result"},
        {0xC0000090, "float invalid operation"},
        {0xC0000091, "float overflow"},
        {0xC0000092, "float stack check"},
        {0xC0000093, "float underflow"},
        {0xC0000094, "integer divide by zero"},
        {0xC0000095, "integer overflow"},
        {0xC0000096, "privileged instruction"},
        {0xC00000FD, "stack overflow"},
        {0xC0000374, "heap corruption"},
        {0xC0000409, "stack buffer overrun"},
        {0xC0000417, "invalid parameter"},
        {0x80000002, "datatype misalignment"},
        {0x80000003, "breakpoint"},
        {0x80000004, "single step"},
    };
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    for (const auto& entry : known)
        if (entry.code == code) return std::string(entry.name) + " (" + number + ")";
    return std::string("exception ") + number;
}

// A crash in the child ends it with the exception's code as its exit code,
// with no dialog and no debugger started.
LONG WINAPI end_with_code(EXCEPTION_POINTERS* info) {
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A job that ends the processes in it once its last handle closes: when
// this process ends, however it ends (TerminateProcess, a supervisor's kill,
// Task Manager's End task, which run none of its code), the system closes
// its handles and the group's process ends with it. Null when no such job
// can be made; the handle is not inherited, so that only this process holds
// it.
HANDLE job_ending_with_this_process() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

ChildEnd run_child(const std::vector<std::string>& arguments, double timeout,
                   const std::function<void(const std::string&)>& on_output) {
    ChildEnd end;
    const std::wstring self = veilmix::system::widen(veilmix::hosting::program_path());
    std::wstring line = quoted(self);
    for (const std::string& word : arguments)
        line += L" " + quoted(veilmix::system::widen(word));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0) ||
        !SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
        end.ended = "cannot start this program again: error " + std::to_string(GetLastError());
        return end;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::fflush(stdout);
    std::fflush(stderr);
    // The child starts suspended, is put in its job, then runs: none of its
    // code runs outside the job. Where it cannot be put in one (this process
    // already in a job that allows none of its children another), it runs
    // as it is, ended by the time limit alone.
    HANDLE job = job_ending_with_this_process();
    // A start can fail for a passing reason (Wine on a busy machine answers
    // ERROR_INTERNAL_ERROR now and then): none of the group has run, so it
    // is tried twice more, a tenth of a second apart, before the group fails.
    BOOL made = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && !made; ++attempt) {
        if (attempt > 0) Sleep(100);
        made = CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                              nullptr, nullptr, &startup, &process);
        error = GetLastError();
    }
    CloseHandle(write_end);
    if (!made) {
        if (job != nullptr) CloseHandle(job);
        CloseHandle(read_end);
        end.ended = "cannot start this program again: error " + std::to_string(error);
        return end;
    }
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(process.hThread);
    end.started = true;
    CloseHandle(process.hThread);
    // The pipe is read on a thread of its own; what it reads is handed over
    // here, where the callback runs.
    std::string pending;
    CRITICAL_SECTION guard;
    InitializeCriticalSection(&guard);
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            EnterCriticalSection(&guard);
            pending.append(buffer, got);
            LeaveCriticalSection(&guard);
        }
    });
    auto hand_over = [&] {
        EnterCriticalSection(&guard);
        std::string piece;
        piece.swap(pending);
        LeaveCriticalSection(&guard);
        if (!piece.empty()) on_output(piece);
    };
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout * 1000.0);
    for (;;) {
        ULONGLONG now = GetTickCount64();
        DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50));
        DWORD state = WaitForSingleObject(process.hProcess, wait);
        hand_over();
        if (state == WAIT_OBJECT_0) break;
        if (GetTickCount64() >= deadline) {
            end.timed_out = true;
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
    }
    reader.join();  // the child is gone: its end of the pipe is closed
    hand_over();
    CloseHandle(read_end);
    DeleteCriticalSection(&guard);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (job != nullptr) CloseHandle(job);  // empty: its one process has ended
    if (end.timed_out) return end;
    // An exit code with the error severity bits is an exception's code.
    if ((code & 0xC0000000u) == 0xC0000000u || (code & 0xF0000000u) == 0x80000000u)
        end.ended = exception_text(code);
    else
        end.exit_code = static_cast<int>(code);
    return end;
}

std::FILE* prepare_child() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_with_code);
    // What the module writes through this program's C library goes where
    // descriptor 1 goes; what it writes to the standard output handle
    // itself, or through a C library of its own, which takes the handle
    // when the module loads, goes where the handle goes: both become
    // standard error.
    std::fflush(stdout);
    const int report = _dup(_fileno(stdout));
    if (report < 0) return stdout;
    _setmode(report, _O_BINARY);  // "\n" stays "\n"
    std::FILE* stream = _fdopen(report, "wb");
    if (stream == nullptr || _dup2(_fileno(stderr), _fileno(stdout)) != 0) {
        if (stream != nullptr) std::fclose(stream);
        else _close(report);
        return stdout;
    }
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    return stream;
}

bool capture_stderr(const std::function<void()>& work, std::string& caught) {
    std::fflush(stderr);
    const int fd = _fileno(stderr);
    int ends[2];
    // In binary mode: the lines come through as the module wrote them, "\n"
    // not turned into "\r\n".
    if (fd < 0 || _pipe(ends, 65536, _O_BINARY) != 0) return false;
    const int saved = _dup(fd);
    if (saved < 0 || _dup2(ends[1], fd) != 0) {
        if (saved >= 0) _close(saved);
        _close(ends[0]);
        _close(ends[1]);
        return false;
    }
    _close(ends[1]);
    work();
    std::fflush(stderr);
    _dup2(saved, fd);  // the pipe's last write end closes: the read below ends
    _close(saved);
    caught.clear();
    char buffer[4096];
    for (;;) {
        int n = _read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        caught.append(buffer, static_cast<size_t>(n));
    }
    _close(ends[0]);
    return true;
}

}  // namespace check
