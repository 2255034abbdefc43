// The operating system's loader, as a program that hosts the shader module
// uses it: one implementation file per system, chosen by the build. Nothing
// here goes into the module.
#pragma once

namespace veilmix::hosting {

// Loads the module at `path`; null on failure, and open_error() says why.
void* open_module(const char* path);
// Why the last open_module() failed, in a few words.
const char* open_error();
// The address of the export `name` of `module`, or null.
void* find_export(void* module, const char* name);
// The program's own module, which exports the host functions.
void* program_module();
void close_module(void* module);

}  // namespace veilmix::hosting
