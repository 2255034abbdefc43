// The operating system's loader, as a program that hosts the shader module
// uses it: one implementation file per system, chosen by the build. Nothing
// here goes into the module.
#pragma once

#include <string>

namespace veilmix::hosting {

// Loads the module at `path`, in UTF-8 as every path here; null on failure,
// and open_error() says why.
void* open_module(const char* path);
// Why the last open_module() failed, in a few words.
const char* open_error();
// The address of the export `name` of `module`, or null.
void* find_export(void* module, const char* name);
// The program's own module, which exports the host functions.
void* program_module();
// The file of the running program as the system knows it, in UTF-8,
// whatever the program was started as (through PATH or a symlink); empty
// when the system cannot say.
std::string program_path();
void close_module(void* module);

}  // namespace veilmix::hosting
