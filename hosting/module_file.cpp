/*
 * Reads the start of an executable file, recognises ELF or PE by its magic bytes, and turns the
 * machine number in its header into words. A file that is unreadable, too short or of neither form
 * gives two empty strings, which machine_mismatch takes as unknown and answers with an empty
 * string.
 */
#include "module_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace veilmix {

namespace {

// Works from the last byte down, so the result does not depend on this machine's byte order: bytes
// 64 86 give 0x86, then 0x8664. A count above 4 would push the high bytes out of the value.
uint32_t little(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// The word size matters for numbers such as 8 and 243, which cover both sizes.
std::string elf_machine(uint32_t number, bool wide) {
    switch (number) {
    case 3: return "32-bit x86";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 40: return "32-bit ARM";
    case 8: return wide ? "64-bit MIPS" : "32-bit MIPS";
    case 20: return "32-bit PowerPC";
    case 21: return "64-bit PowerPC";
    case 243: return wide ? "64-bit RISC-V" : "32-bit RISC-V";
    case 22: return "IBM Z";
    }
    return "machine " + std::to_string(number) + (wide ? " (64-bit)" : " (32-bit)");
}

std::string pe_machine(uint32_t number) {
    switch (number) {
    case 0x14c: return "32-bit x86";
    case 0x8664: return "x86-64";
    case 0xaa64: return "AArch64";
    case 0x1c0:
    case 0x1c4: return "32-bit ARM";
    }
    char text[32];
    std::snprintf(text, sizeof text, "machine 0x%x", static_cast<unsigned>(number));
    return text;
}

}  // namespace

FileMachine file_machine(const std::string& path) {
    std::u8string_view name(reinterpret_cast<const char8_t*>(path.data()), path.size());
    std::ifstream file(std::filesystem::path(name), std::ios::binary);
    unsigned char head[64] = {};
    // A file shorter than 64 bytes ends here, so the fixed positions read below always hold bytes
    // from the file.
    if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return {};
    if (head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        const bool wide = head[4] == 2, big = head[5] == 2;
        // The machine number is stored in the file's own byte order, which byte 5 gives: 00 16 in
        // a big-endian file is 22.
        uint32_t number = big ? (uint32_t{head[18]} << 8 | head[19]) : little(head + 18, 2);
        return {"ELF", elf_machine(number, wide)};
    }
    if (head[0] == 'M' && head[1] == 'Z') {
        uint32_t at = little(head + 0x3c, 4);
        unsigned char pe[6] = {};
        // The signature holds two null bytes, so both views are given a length of 4; a plain C
        // string would end after "PE".
        if (at > (1u << 20) || !file.seekg(at) ||
            !file.read(reinterpret_cast<char*>(pe), sizeof pe) ||
            std::string_view(reinterpret_cast<char*>(pe), 4) != std::string_view("PE\0\0", 4))
            return {};
        return {"PE", pe_machine(little(pe + 4, 2))};
    }
    return {};
}

std::string machine_mismatch(const FileMachine& module, const FileMachine& program) {
    if (module.machine.empty() || program.machine.empty()) return "";
    if (module.form != program.form)
        return "built as " + std::string(module.form == "ELF" ? "an ELF" : "a PE") +
               " file for " + module.machine + ", this program is " +
               (program.form == "ELF" ? "an ELF" : "a PE") + " file for " + program.machine;
    if (module.machine == program.machine) return "";
    return "built for " + module.machine + ", this program is " + program.machine;
}

}  // namespace veilmix
