// The operating system's dynamic-loading services, one implementation file
// per system; the build picks the file.
#pragma once

namespace veilmix::dynload {

// Address of the export `name` of `module`, or null when it has none. A null
// module searches the program and what it has loaded globally.
void* lookup(void* module, const char* name);

// Error code of the last failed lookup on this thread.
int last_error();

// Used by hosts and tests, never by the shader: load a module by path (null
// on failure), the program's own module, the reason for the last failure of
// open(), and unload.
void* open(const char* path);
void* self();
const char* open_error();
void close(void* module);

}  // namespace veilmix::dynload
