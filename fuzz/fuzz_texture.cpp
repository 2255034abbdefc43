// Fuzzes the texture readers: the raw bytes of each input, written to a .png
// and to a .exr file, go through the texture loader, and once more as a .png
// whose chunks' CRCs are made right, so that changes inside chunks reach the
// decoder rather than end at a checksum. Every input ends in a texture within
// the bound, every pixel in place, or in a refusal of one line that names the
// file; the sanitizers and the fuzzer's allocation limit watch the rest.
#include <unistd.h>
#include <zlib.h>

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

// The bytes with the CRC of every whole chunk after the signature set right.
std::string with_right_crcs(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (size_t at = 8; at + 12 <= size;) {
        uint64_t length =
            (uint64_t{data[at]} << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
        if (length > size - at - 12) break;
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, data + at + 4, static_cast<uInt>(length + 4)));  // type and data
        for (int i = 0; i < 4; ++i)
            bytes[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return bytes;
}

void check(const std::string& path, const std::string& error, const render::Texture& texture) {
    if (!error.empty()) {
        if (error.size() > 400) fail("a refusal too long", error);
        if (error.find(path) == std::string::npos)
            fail("a refusal that does not name the file", error);
        for (char c : error)
            if (static_cast<unsigned char>(c) < 0x20)
                fail("a refusal of more than one line", error);
        return;
    }
    const render::TexturePicture& p = texture.picture;
    if (texture.kind != render::Texture::image) fail("not an image", "");
    if (p.width < 1 || p.height < 1 || p.width > render::max_side || p.height > render::max_side)
        fail("a size out of bounds", std::to_string(p.width) + " x " + std::to_string(p.height));
    if (p.channels < 1 || p.channels > 4) fail("channels out of bounds", std::to_string(p.channels));
    if (p.rows.size() != static_cast<size_t>(p.height))
        fail("rows missing", std::to_string(p.rows.size()));
    for (const auto& row : p.rows)
        if (row.size() != p.width * p.pixel_bytes())
            fail("pixels missing", std::to_string(row.size()));
    if ((p.type == render::TexturePicture::u8 || p.type == render::TexturePicture::u16) &&
        p.curve.size() != (p.type == render::TexturePicture::u8 ? 256u : 65536u))
        fail("no curve for the samples", std::to_string(p.curve.size()));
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
    std::string fixed = with_right_crcs(data, size);
    const struct {
        const char* name;
        const uint8_t* bytes;
    } files[] = {{"/input.png", data},
                 {"/input.exr", data},
                 {"/fixed.png", reinterpret_cast<const uint8_t*>(fixed.data())}};
    for (const auto& file : files) {
        std::string path = folder + file.name;
        write_file(path, file.bytes, size);
        render::Texture texture;
        check(path, render::load_texture(path, texture), texture);
    }
    return 0;
}
