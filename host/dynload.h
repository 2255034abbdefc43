// The operating system's lookup of a function by name, as the shader uses it
// to reach the host: one implementation file per system; the build picks the
// file.
#pragma once

namespace veilmix::dynload {

// Address of the export `name` of `module`, or null when it has none. A null
// module searches the program and what it has loaded globally.
void* lookup(void* module, const char* name);

// Error code of the last failed lookup on this thread.
int last_error();

}  // namespace veilmix::dynload
