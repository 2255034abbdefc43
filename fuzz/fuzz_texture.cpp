// Fuzzes the texture readers: the raw bytes of each input, written to a .png
// and to a .exr file, go through the texture loader. Every input ends in a
// texture within the bound, every pixel in place, or in a refusal of one
// line; the sanitizers and the fuzzer's allocation limit watch the rest.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "texture.h"

namespace {

std::string folder;

void remove_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "texture check failed: %s: %s\n", what, detail.c_str());
    std::abort();
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        fail("cannot write the input", path);
}

void check(const std::string& error, const render::Texture& texture) {
    if (!error.empty()) {
        if (error.size() > 400) fail("a refusal too long", error);
        for (char c : error)
            if (static_cast<unsigned char>(c) < 0x20)
                fail("a refusal of more than one line", error);
        return;
    }
    const render::Picture& p = texture.picture;
    if (texture.kind != render::Texture::image) fail("not an image", "");
    if (p.width < 1 || p.height < 1 || p.width > render::max_side || p.height > render::max_side)
        fail("a size out of bounds", std::to_string(p.width) + " x " + std::to_string(p.height));
    if (p.pixels.size() != static_cast<size_t>(p.width) * p.height)
        fail("pixels missing", std::to_string(p.pixels.size()));
    // Corners, middle and beyond: every sample lies in the picture.
    for (float u : {0.0f, 0.5f, 0.999f, 1.0f})
        for (float v : {0.0f, 0.5f, 1.0f})
            (void)texture.sample(u, v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Two files per input: in memory when the system offers a folder there.
    std::error_code error;
    std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    std::string pattern = (base / "fuzz-texture-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder", pattern);
    folder = pattern;
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : {"/input.png", "/input.exr"}) {
        std::string path = folder + name;
        write_file(path, data, size);
        render::Texture texture;
        check(render::load_texture(path, texture), texture);
    }
    return 0;
}
