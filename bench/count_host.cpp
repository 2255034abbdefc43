// A minimal host for counting instructions: it loads the module, registers
// itself, warms up, then makes N shading calls on one path. Run under
// callgrind at two values of N, the difference over the calls is the cost of
// one call, the host's own trace included.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cases.h"
#include "module_host.h"
#include "module_loader.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODE unlinked|linked CALLS\n", argv[0]);
        return 2;
    }
    int mode = std::atoi(argv[1]);
    bool linked = std::strcmp(argv[2], "linked") == 0;
    long calls = std::atol(argv[3]);
    if (mode < 0 || mode > 5 || calls < 0) {
        std::fprintf(stderr, "%s: MODE is 0..5 and CALLS 0 or more\n", argv[0]);
        return 2;
    }

    mhost::Module module;
    std::string error = veilmix::open_shader_module(mhost::module_beside(), module);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 2;
    }
    module.set_module_handle(veilmix::hosting::program_module());
    const bench::PathCase& path = bench::normal_paths[mode];
    mhost::Call call;
    call.set(path.color, path.weight, path.mode, linked);
    call.behind = bench::behind;
    call.shade(module);  // resolves the host functions
    for (long i = 0; i < calls; ++i)
        call.shade(module);
    std::printf("%g\n", call.result.r);
    module.unload();
    return 0;
}
