/* A minimal host of the Veilmix shader. It loads the module by its path (the
 * first argument, or the one the package gave at build time), registers its
 * own module, which exports the two host functions, and shades one call in
 * each mode with C = (1, 0.5, 0.25, 1) and W = (0.5, 0.25, 0.75, 1) over
 * B = (0.25, 0.5, 0.75, 1), the colour its continuation trace finds behind the
 * surface. */
#include <stdio.h>
#include <string.h>

#include <veilmix/host_api.h>
#include <veilmix/veilmix.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* What lies behind the surface, and its id, which the shader copies into the
 * state's word 120. */
static const Color behind = {0.25f, 0.5f, 0.75f, 1.0f};
enum { BEHIND_ID = 7 };

VEILMIX_HOST_EXPORT void VEILMIX_CALL mi_trace_continue(Color* result, RenderState* state) {
    state->trace_label = BEHIND_ID;
    *result = behind;
}

/* Nothing is linked here, so the shader never asks; a host that links
 * parameters returns the location of the parameter's current value. */
VEILMIX_HOST_EXPORT const void* VEILMIX_CALL mi_phen_eval(RenderState* state, const void* param) {
    (void)state;
    return param;
}

#ifdef _WIN32
static void* open_module(const char* path) { return LoadLibraryA(path); }
static void* program_module(void) { return GetModuleHandleA(NULL); }
static void* find_export(void* module, const char* name) {
    FARPROC proc = GetProcAddress((HMODULE)module, name);
    void* address;
    memcpy(&address, &proc, sizeof address);
    return address;
}
static void close_module(void* module) { FreeLibrary((HMODULE)module); }
#else
static void* open_module(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* program_module(void) { return dlopen(NULL, RTLD_NOW); }
static void* find_export(void* module, const char* name) { return dlsym(module, name); }
static void close_module(void* module) { dlclose(module); }
#endif

/* Finds the export NAME of MODULE into the function pointer FN. */
#define FIND(module, fn, name)                                                                     \
    ((address = find_export(module, name)) != NULL && (memcpy(&fn, &address, sizeof fn), 1))

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : VEILMIX_MODULE_PATH;
    void* module = open_module(path);
    if (module == NULL) {
        fprintf(stderr, "minimal-host: cannot load %s\n", path);
        return 1;
    }
    void* address;
    Veilmix_fn shade;
    Veilmix_version_fn version;
    Veilmix_init_fn init;
    Veilmix_exit_fn exit_shader;
    miSetModuleHandle_fn set_module_handle;
    if (!FIND(module, shade, "Veilmix") || !FIND(module, version, "Veilmix_version") ||
        !FIND(module, init, "Veilmix_init") || !FIND(module, exit_shader, "Veilmix_exit") ||
        !FIND(module, set_module_handle, "miSetModuleHandle")) {
        fprintf(stderr, "minimal-host: %s lacks an export of the shader\n", path);
        return 1;
    }
    printf("Veilmix_version %d\n", (int)version());

    /* The shader finds mi_trace_continue and mi_phen_eval in this program. */
    set_module_handle(program_module());

    ShaderRecord shader;
    memset(&shader, 0, sizeof shader);
    shader.link_flag_offset = 0; /* no parameter linked */
    RenderState state;
    memset(&state, 0, sizeof state);
    state.current_shader = &shader;
    int32_t request = -1;
    init(&state, NULL, &request);

    static const char* const names[VEILMIX_MODE_COUNT] = {"mix",        "add",     "multiply",
                                                          "difference", "minimum", "maximum"};
    for (CombineMode mode = 0; mode < VEILMIX_MODE_COUNT; ++mode) {
        ParamBlock paras = {{1.0f, 0.5f, 0.25f, 1.0f}, {0.5f, 0.25f, 0.75f, 1.0f}, mode};
        Color result = {0.0f, 0.0f, 0.0f, 0.0f};
        state.label = 0;
        shade(&result, &state, &paras);
        printf("%-10s %g %g %g %g  id %u\n", names[mode], result.r, result.g, result.b, result.a,
               (unsigned)state.label);
    }
    exit_shader();
    close_module(module);
    return 0;
}
