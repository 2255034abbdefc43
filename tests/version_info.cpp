// Reads a DLL's version resource back the way the file's Properties page
// does, with GetFileVersionInfo and VerQueryValue, and checks it.
// Usage: version_info DLL VERSION FILE_NAME
// VERSION is four dotted numbers (1.0.0.0), FILE_NAME the original file name.
// Exit status 0 when the fixed version numbers and the FileVersion,
// ProductVersion, ProductName and OriginalFilename strings all match, the
// LegalCopyright string is present, and the FileDescription names the width
// of the DLL's code as its PE header gives it ("32-bit" for an x86 DLL,
// "64-bit" for an x86-64 one) and not the other.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what, const std::string& found, const std::string& wanted) {
    std::printf("%-17s %s%s\n", what, found.c_str(), ok ? "" : "  <- wrong");
    if (!ok) {
        std::printf("%-17s %s expected\n", "", wanted.c_str());
        ++failures;
    }
}

std::string dotted(DWORD ms, DWORD ls) {
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(ms)),
                  static_cast<unsigned long>(LOWORD(ms)), static_cast<unsigned long>(HIWORD(ls)),
                  static_cast<unsigned long>(LOWORD(ls)));
    return text;
}

// The machine field of the file's PE header: 32 for x86, 64 for x86-64, 0
// for anything else.
int machine_bits(const char* path) {
    std::ifstream file(path, std::ios::binary);
    auto read = [&](std::streamoff offset, int bytes) -> std::uint32_t {
        unsigned char data[4] = {};
        file.seekg(offset);
        file.read(reinterpret_cast<char*>(data), bytes);
        if (!file) return 0;
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data[i];
        return value;
    };
    const std::uint32_t header = read(0x3c, 4);
    if (header == 0 || read(header, 4) != 0x00004550) return 0;  // "PE\0\0"
    switch (read(header + 4, 2)) {
        case 0x014c: return 32;
        case 0x8664: return 64;
        default: return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: version_info DLL VERSION FILE_NAME\n");
        return 2;
    }
    const char* dll = argv[1];
    const std::string version = argv[2];
    const std::string file_name = argv[3];

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(dll, &ignored);
    if (size == 0) {
        std::printf("%s: no version resource (error %lu)\n", dll,
                    static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(dll, 0, size, info.data())) {
        std::printf("%s: GetFileVersionInfo failed\n", dll);
        return 1;
    }

    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        std::printf("%s: no fixed file information\n", dll);
        return 1;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    check(fixed->dwSignature == 0xFEEF04BD, "signature", std::to_string(fixed->dwSignature),
          std::to_string(0xFEEF04BD));
    const std::string file_version = dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    const std::string product_version =
        dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    check(file_version == version, "FILEVERSION", file_version, version);
    check(product_version == version, "PRODUCTVERSION", product_version, version);
    check(fixed->dwFileType == VFT_DLL, "file type", std::to_string(fixed->dwFileType),
          std::to_string(VFT_DLL));

    // The strings lie under the first language and code page that the
    // translation table names.
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length) ||
        length < 2 * sizeof(WORD)) {
        std::printf("%s: no translation table\n", dll);
        return 1;
    }
    const auto* translation = static_cast<const WORD*>(value);
    char block[64];
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", translation[0],
                  translation[1]);
    std::printf("%-17s %s\n", "strings", block);

    auto string_of = [&](const char* name) -> std::string {
        std::string key = std::string(block) + name;
        void* text = nullptr;
        UINT chars = 0;
        if (!VerQueryValueA(info.data(), key.c_str(), &text, &chars) || chars == 0) return "";
        return static_cast<const char*>(text);
    };
    check(string_of("FileVersion") == version, "FileVersion", string_of("FileVersion"), version);
    check(string_of("ProductVersion") == version, "ProductVersion", string_of("ProductVersion"),
          version);
    check(string_of("ProductName") == "Veilmix", "ProductName", string_of("ProductName"),
          "Veilmix");
    check(string_of("OriginalFilename") == file_name, "OriginalFilename",
          string_of("OriginalFilename"), file_name);
    check(!string_of("LegalCopyright").empty(), "LegalCopyright", string_of("LegalCopyright"),
          "a string");
    // The description tells the 32-bit DLL from the 64-bit one.
    const int bits = machine_bits(dll);
    const std::string description = string_of("FileDescription");
    const std::string width = std::to_string(bits) + "-bit";
    const std::string other = std::to_string(96 - bits) + "-bit";
    check(bits != 0 && description.find(width) != std::string::npos &&
              description.find(other) == std::string::npos,
          "FileDescription", description,
          bits != 0 ? "a description naming " + width + " (the PE header's machine)"
                    : "a DLL for x86 or x86-64");
    return failures == 0 ? 0 : 1;
}
