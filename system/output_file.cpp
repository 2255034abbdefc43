// What writing an output shares on every system; the rest is in
// output_file_SYSTEM.cpp.
#include "output_file.h"

#include <exception>
#include <filesystem>
#include <new>

#include "system.h"

namespace render {

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    if (std::filesystem::equivalent(fs_path(a), fs_path(b), error)) return true;
    // Spelled out from the root, the folders that exist resolved: a file
    // not made yet is named alike however the path reaches it.
    auto full = [&error](const std::string& path) {
        std::filesystem::path absolute = std::filesystem::absolute(fs_path(path), error);
        return error ? absolute : std::filesystem::weakly_canonical(absolute, error);
    };
    auto full_a = full(a);
    if (error) return false;
    auto full_b = full(b);
    return !error && full_a == full_b;
}

std::string call_writer(const std::function<std::string(std::FILE*)>& write, std::FILE* file) {
    try {
        return write(file);
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace render
