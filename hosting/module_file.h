// What a program or module file says in its own header about the machine
// it is built for. The same code on every system: it reads the file's bytes.
#pragma once

#include <string>

namespace veilmix {

// "x86-64", "32-bit x86", "AArch64", "32-bit ARM" or the like, with the
// file's form when it is not the one given ("an ELF file for x86-64"), for
// an ELF or PE file; empty when the file cannot be read or is neither.
// `path` is UTF-8.
struct FileMachine {
    std::string form;  // "ELF", "PE"
    std::string machine;
};
FileMachine file_machine(const std::string& path);

// The two machines in words, when they differ: "built for 32-bit x86, this
// program is x86-64"; empty when they agree or either is unknown.
std::string machine_mismatch(const FileMachine& module, const FileMachine& program);

}  // namespace veilmix
