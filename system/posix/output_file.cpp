#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ending.h"

namespace render {

namespace {

std::string folder_of(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Creates an empty file of this process's own beside `path`; -1 on failure,
// with errno set.
int make_temporary(const std::string& path, std::string& temporary) {
    std::string name = std::filesystem::path(path).filename().string().substr(0, 200);
    temporary = folder_of(path) + "/." + name + ".XXXXXX";
    return mkstemp(temporary.data());
}

// The temporary file being written, removed if a signal ends the program.
// While it is made, a signal is left to its maker, which alone knows whether
// the file exists yet: `phase` says which, and the signal that came.
std::atomic<const char*> pending{nullptr};
enum : int { idle, creating, created, signalled };  // signalled + the signal's number
std::atomic<int> phase{idle};

Ending remove_pending(int number) {
    int expected = creating;
    if (phase.compare_exchange_strong(expected, signalled + number) || expected >= signalled)
        return Ending::left_to_owner;  // the maker of the file removes it, and ends the program
    if (const char* path = pending) unlink(path);
    return Ending::end_now;
}

// While a temporary file exists: a signal removes it, and a write above the
// file-size limit fails with an error instead of ending the program.
struct Guard {
    struct sigaction saved_xfsz;
    Guard() {
        hold_ending_hook(remove_pending);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved_xfsz);
    }
    // Makes the temporary file beside `path`: its descriptor, or -1 with
    // errno set.
    int create(const std::string& path, std::string& temporary) {
        phase = creating;
        int fd = make_temporary(path, temporary);
        int error = errno;
        if (fd >= 0) pending = temporary.c_str();
        int expected = creating;
        if (!phase.compare_exchange_strong(expected, fd >= 0 ? created : idle)) {
            if (fd >= 0) unlink(temporary.c_str());
            end_by(expected - signalled);
        }
        errno = error;
        return fd;
    }
    ~Guard() {
        pending = nullptr;
        phase = idle;
        release_ending_hook(remove_pending);
        sigaction(SIGXFSZ, &saved_xfsz, nullptr);
    }
};

// The mode a new file gets, or the mode of the file it replaces.
mode_t mode_for(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string check_writable(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "it is a folder";
        // Renaming would replace a file that may not be written.
        if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    }
    std::string folder = folder_of(path);
    if (stat(folder.c_str(), &info) != 0)
        return "its folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
    std::string temporary;
    Guard guard;
    int fd = guard.create(path, temporary);
    if (fd < 0) return "cannot create a file in " + folder + ": " + std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return "";
}

std::string write_file(const std::string& path,
                       const std::function<std::string(std::FILE*)>& write) {
    std::string temporary;
    Guard guard;
    int fd = guard.create(path, temporary);
    if (fd < 0) return std::strerror(errno);
    std::string error;
    auto failed = [&error] {
        if (error.empty()) error = std::strerror(errno);
    };
    if (fchmod(fd, mode_for(path)) != 0) failed();
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        failed();
        close(fd);
    } else {
        if (error.empty()) error = call_writer(write, file);
        if (std::fflush(file) != 0 || std::ferror(file)) failed();
        if (fsync(fileno(file)) != 0) failed();  // on disk before it replaces the target
        if (std::fclose(file) != 0) failed();
    }
    if (error.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) failed();
    if (!error.empty()) unlink(temporary.c_str());
    return error;
}

}  // namespace render
