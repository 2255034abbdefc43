// The module itself: it loads, has the five exports and is version 1.
#include "groups.h"
#include "module_loader.h"

namespace check {

void module_group(Session& s) {
    veilmix::ShaderModule& module = s.module();
    bool loaded = false;
    s.check("load", [&] {
        module.handle = veilmix::hosting::open_module(s.path().c_str());
        loaded = module.handle != nullptr;
        return loaded ? std::string() : veilmix::load_failure(s.path());
    });
    std::vector<std::string> missing;
    if (loaded) missing = veilmix::find_exports(module);
    // A module that did not load has no exports to look up: today's count
    // of checks is its one failed load.
    const bool unlooked = !loaded && !s.listing();
    for (const char* name : veilmix::export_names) {
        const std::string check = std::string("export ") + name;
        if (unlooked) {
            s.skip(check, "not looked up: the module did not load");
            continue;
        }
        s.check(check, [&] {
            for (const std::string& absent : missing)
                if (absent == name) return std::string("missing");
            return std::string();
        });
    }
    if (!s.listing() && module.version == nullptr) {
        s.skip("version", loaded ? "not asked: no Veilmix_version" : "not asked: the module did not load");
    } else {
        s.check("version", [&] {
            int32_t number = module.version();
            s.version(number);
            return number == 1 ? std::string() : std::to_string(number) + ", not 1";
        });
    }
    if (loaded) veilmix::close_shader_module(module);
}

}  // namespace check
