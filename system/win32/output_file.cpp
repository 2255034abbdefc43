#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ending.h"
#include "output_file.h"
#include "system.h"
#include "wide.h"

namespace render {

namespace {

using veilmix::system::narrow;
using veilmix::system::widen;

// The C library's words for the errors a file may meet, so that a message
// reads as on other systems; Windows' own words for the rest.
std::string describe(DWORD code) {
    struct Known {
        DWORD code;
        int number;
    };
    static const Known known[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},    {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_INVALID_NAME, ENOENT},      {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, EACCES}, {ERROR_LOCK_VIOLATION, EACCES},
        {ERROR_WRITE_PROTECT, EROFS},      {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},  {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_FILE_EXISTS, EEXIST},       {ERROR_ALREADY_EXISTS, EEXIST},
    };
    for (const Known& k : known)
        if (k.code == code) return std::strerror(k.number);
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = n > 0 ? narrow({text, n}) : "";
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.'))
        words.pop_back();
    return words.empty() ? "Windows error " + std::to_string(code) : words;
}

std::string folder_of(const std::string& path) {
    std::string folder = utf8(fs_path(path).parent_path());
    return folder.empty() ? "." : folder;
}

// The temporary file being written, named or open; a console event removes
// it. The lock is held while the file is made, and while it replaces the
// target, so that an event finds either no file or one it can remove, never
// a half-made one nor a target half-replaced; the handler keeps the lock, so
// that no other file is made while the program ends.
SRWLOCK lock = SRWLOCK_INIT;
HANDLE pending_handle = INVALID_HANDLE_VALUE;
std::wstring pending_name;

// Ctrl-C, Ctrl-Break, closing the console, logging off, shutting down: the
// temporary file is removed before the program ends (ending.h).
Ending on_console_event(int) {
    AcquireSRWLockExclusive(&lock);
    if (pending_handle != INVALID_HANDLE_VALUE) {
        // Open: gone when the program's end closes it.
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(pending_handle, FileDispositionInfo, &gone, sizeof gone);
    } else if (!pending_name.empty()) {
        DeleteFileW(pending_name.c_str());
    }
    return Ending::end_now;
}

struct Lock {
    Lock() { AcquireSRWLockExclusive(&lock); }
    ~Lock() { ReleaseSRWLockExclusive(&lock); }
};

// While a temporary file exists, a console event removes it.
struct Guard {
    Guard() { hold_ending_hook(on_console_event); }
    ~Guard() { release_ending_hook(on_console_event); }

    // Makes the temporary file beside `path`, open for writing: its handle,
    // or INVALID_HANDLE_VALUE with what went wrong in `error`.
    HANDLE create(const std::string& path, std::string& error) {
        std::filesystem::path target = fs_path(path);
        std::wstring name = L"." + target.filename().wstring().substr(0, 200) + L".";
        std::filesystem::path folder = fs_path(folder_of(path));
        Lock held;
        static unsigned count = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            unsigned tag = static_cast<unsigned>(now.QuadPart) ^ (GetCurrentProcessId() << 12) ^
                           (++count * 2654435761u);
            wchar_t suffix[16];
            std::swprintf(suffix, std::size(suffix), L"%06x", tag & 0xffffff);
            std::wstring temporary = (folder / (name + suffix)).wstring();
            // DELETE, and others may delete it, so that an event can have it
            // removed while it is open.
            HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                pending_handle = handle;
                pending_name = temporary;
                return handle;
            }
            if (DWORD code = GetLastError(); code != ERROR_FILE_EXISTS) {
                error = describe(code);
                return INVALID_HANDLE_VALUE;
            }
        }
        error = describe(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }

    // Closes the temporary file's descriptor, and its handle with it.
    void close(int fd) {
        Lock held;
        _close(fd);
        pending_handle = INVALID_HANDLE_VALUE;
    }

    // Closes the temporary file (through `file` when it is open as one, else
    // its handle) and moves it over `path` when `error` is empty, else
    // removes it. Returns what went wrong, `error` first.
    std::string finish(std::FILE* file, const std::string& path, std::string error) {
        Lock held;
        auto failed = [&error](DWORD code) {
            if (error.empty()) error = describe(code);
        };
        if (file != nullptr) {
            if (std::fclose(file) != 0 && error.empty()) error = std::strerror(errno);
        } else if (pending_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(pending_handle);
        }
        pending_handle = INVALID_HANDLE_VALUE;
        if (error.empty() && !MoveFileExW(pending_name.c_str(), widen(path).c_str(),
                                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            failed(GetLastError());
        if (!error.empty()) DeleteFileW(pending_name.c_str());
        pending_name.clear();
        return error;
    }
};

}  // namespace

std::string check_writable(const std::string& path) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
        // Moving a file over it would replace a file that may not be written.
        if (attributes & FILE_ATTRIBUTE_READONLY) return std::strerror(EACCES);
    }
    std::string folder = folder_of(path);
    attributes = GetFileAttributesW(widen(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "its folder " + folder + ": " + describe(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return folder + " is not a folder";
    Guard guard;
    std::string error;
    if (guard.create(path, error) == INVALID_HANDLE_VALUE)
        return "cannot create a file in " + folder + ": " + error;
    guard.finish(nullptr, path, "not wanted");
    return "";
}

std::string write_file(const std::string& path,
                       const std::function<std::string(std::FILE*)>& write) {
    Guard guard;
    std::string error;
    HANDLE handle = guard.create(path, error);
    if (handle == INVALID_HANDLE_VALUE) return error;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        error = std::strerror(errno);
        if (fd >= 0) guard.close(fd);
        return guard.finish(nullptr, path, error);
    }
    error = call_writer(write, file);
    if ((std::fflush(file) != 0 || std::ferror(file)) && error.empty())
        error = std::strerror(errno);
    // On disk before it replaces the target.
    if (error.empty() && !FlushFileBuffers(handle)) error = describe(GetLastError());
    return guard.finish(file, path, error);
}

}  // namespace render
