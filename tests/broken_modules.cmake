# Modules built from the module's own sources, each wrong on purpose in one
# way, for the render tests to see veilmix-render --check fail on. A module
# is the module's objects with one source patched when it builds
# (patch_source.cmake): each change replaces a text that must be in the
# source, so that one that no longer matches fails the build instead of
# leaving a module that is not broken.
set(broken_dir ${CMAKE_CURRENT_BINARY_DIR}/broken)

# broken_module(NAME FILE FROM TO): NAME is the module's sources with FROM
# replaced by TO in shader/FILE, or in FILE from the project's top when it
# names a folder (host/host_calls.cpp).
function(broken_module name file from to)
  if(NOT file MATCHES "/")
    set(file shader/${file})
  endif()
  set(source ${PROJECT_SOURCE_DIR}/${file})
  get_filename_component(base ${file} NAME)
  set(patched ${broken_dir}/${name}/${base})
  file(CONFIGURE OUTPUT ${broken_dir}/${name}/from.txt CONTENT "${from}" @ONLY)
  file(CONFIGURE OUTPUT ${broken_dir}/${name}/to.txt CONTENT "${to}" @ONLY)
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/patch_source.cmake)
  add_custom_command(OUTPUT ${patched}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DFROM=${broken_dir}/${name}/from.txt
      -DTO=${broken_dir}/${name}/to.txt -DOUTPUT=${patched} -P ${script}
    DEPENDS ${source} ${script} ${broken_dir}/${name}/from.txt ${broken_dir}/${name}/to.txt
    COMMENT "Patching ${file} for ${name}")
  set(sources shader/entry.cpp shader/modes.cpp host/host_calls.cpp ${VEILMIX_STDERR_FD}
    ${VEILMIX_DYNLOAD})
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/)
  list(REMOVE_ITEM sources ${source})
  add_library(${name} MODULE ${sources} ${patched})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/shader ${PROJECT_SOURCE_DIR}/host
    ${PROJECT_SOURCE_DIR}/include/veilmix)
  target_compile_definitions(${name} PRIVATE VEILMIX_BUILDING_MODULE)
  target_compile_options(${name} PRIVATE -fno-exceptions)
  # Its fault is for --check to find, not for a sanitizer that would end the
  # program at it.
  if(VEILMIX_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
  endif()
  target_link_libraries(${name} PRIVATE veilmix_flags ${CMAKE_DL_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(WIN32)
    # As the module: nothing but system DLLs needed beside it.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# Add in float: the product and the sum each rounded to float.
broken_module(broken_add_float modes.cpp
  "double add_channel(double b, double c, double w) { return c * w + b; }"
  "double add_channel(double b, double c, double w) {
    return static_cast<float>(static_cast<float>(c * w) + static_cast<float>(b));
}")
# Add evaluates W before it traces.
broken_module(broken_add_order modes.cpp
  "void Add(const ParamBlock* paras, RenderState* state, Color* result) {
    trace_behind(result, state);
    const Color* w = eval_weight(paras, state);"
  "void Add(const ParamBlock* paras, RenderState* state, Color* result) {
    const Color* w = eval_weight(paras, state);
    trace_behind(result, state);")
set(broken_modules broken_add_float broken_add_order)

# The faults of a host's real conditions, which the tables run one call at a
# time on one thread do not see.
# Mix keeps W's location in a static: another call on another thread, or
# one made from inside Mix's trace, moves it.
set(mix_weight "void Mix(const ParamBlock* paras, RenderState* state, Color* result) {
    const Color* w = eval_weight(paras, state);")
broken_module(broken_static_weight modes.cpp "${mix_weight}"
  "void Mix(const ParamBlock* paras, RenderState* state, Color* result) {
    static const Color* w;
    w = eval_weight(paras, state);")
# W's value kept in a static, not its location: wrong only when another
# call's W differs.
broken_module(broken_static_weight_value modes.cpp "${mix_weight}"
  "void Mix(const ParamBlock* paras, RenderState* state, Color* result) {
    static Color kept;
    kept = *eval_weight(paras, state);
    const Color* w = &kept;")
# The same in a thread_local: right under threads, wrong when re-entered.
broken_module(broken_thread_local_weight modes.cpp "${mix_weight}"
  "void Mix(const ParamBlock* paras, RenderState* state, Color* result) {
    static thread_local const Color* w;
    w = eval_weight(paras, state);")
# Zero tested by float comparison, which a subnormal passes under
# flush-to-zero and denormals-are-zero.
broken_module(broken_float_zero modes.cpp
  "    constexpr uint64_t magnitudes = 0x7fffffff7fffffff;  // all but the signs
    return ((words[0] | words[1]) & magnitudes) == 0;"
  "    (void)words;
    return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f && c.a == 0.0f;")
# An allocation in every Add call.
broken_module(broken_allocating_add modes.cpp
  "void Add(const ParamBlock* paras, RenderState* state, Color* result) {"
  "void Add(const ParamBlock* paras, RenderState* state, Color* result) {
    void* volatile block = __builtin_malloc(16);
    __builtin_free(block);")
# The same by calloc and realloc, which the count must see as it sees malloc.
broken_module(broken_reallocating_add modes.cpp
  "void Add(const ParamBlock* paras, RenderState* state, Color* result) {"
  "void Add(const ParamBlock* paras, RenderState* state, Color* result) {
    void* volatile block = __builtin_calloc(1, 16);
    block = __builtin_realloc(block, 32);
    __builtin_free(block);")
# A failed lookup of a host function said on standard error no more.
broken_module(broken_silent_lookup host/host_calls.cpp
  "        if (size > 0) write_line(line, std::min<std::size_t>(size, sizeof line - 1));"
  "        (void)size;")
# Veilmix_init answers the request once: its state outlives Veilmix_exit.
broken_module(broken_init_once entry.cpp
  "void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock* paras, int32_t* request) {"
  "void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock* paras, int32_t* request) {
    static bool started = false;
    if (started) return;
    started = true;")
list(APPEND broken_modules broken_static_weight broken_static_weight_value broken_thread_local_weight broken_float_zero
  broken_allocating_add broken_reallocating_add broken_silent_lookup broken_init_once)
# Not wrong, but noisy: each Veilmix_init writes to standard output, with no
# line end, which a check of it must survive and pass.
broken_module(chatty_module entry.cpp
  "void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock* paras, int32_t* request) {"
  "#include <cstdio>
void VEILMIX_CALL Veilmix_init(RenderState*, ParamBlock* paras, int32_t* request) {
    std::fputs(\"chatter\", stdout);
    std::fflush(stdout);")
list(APPEND broken_modules chatty_module)
# On 32-bit Windows: a 16-byte vector stored to the stack by an aligned
# move, the shader compiled as if every caller kept the stack aligned to 16
# bytes, so that no frame is realigned. A caller whose stack is aligned to 4 bytes only makes it fault.
if(WIN32 AND VEILMIX_TARGET_X86_32)
  broken_module(broken_stack_spill modes.cpp
    "template <ChannelFn channel> void combine(const Color* w, const Color& c, Color* result) {"
    "template <ChannelFn channel> void combine(const Color* w, const Color& c, Color* result) {
    typedef double pair __attribute__((vector_size(16)));
    pair spill;
    asm volatile(\"movapd %1, %0\" : \"=m\"(spill) : \"x\"(pair{c.r, w->r}));")
  # The entry too, a copy of it, which would otherwise realign the stack for
  # the modes it calls.
  set(entry_copy ${broken_dir}/broken_stack_spill/entry.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/shader/entry.cpp ${entry_copy} COPYONLY)
  get_target_property(spill_sources broken_stack_spill SOURCES)
  list(TRANSFORM spill_sources REPLACE "^${PROJECT_SOURCE_DIR}/shader/entry.cpp$" ${entry_copy})
  set_property(TARGET broken_stack_spill PROPERTY SOURCES ${spill_sources})
  set_source_files_properties(${broken_dir}/broken_stack_spill/modes.cpp ${entry_copy}
    PROPERTIES COMPILE_OPTIONS "-mincoming-stack-boundary=4")
  list(APPEND broken_modules broken_stack_spill)
endif()

# The arithmetic on the x87 unit, with the shader's refusal to compile so
# taken away. Which rows then fail depends on where the compiler keeps the
# intermediate results (in x87 registers, or stored as doubles) and on the
# unit's precision setting; the render tests ask that some of the rows just
# off a float tie fail, each with the bits it says the x87 unit gives.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND VEILMIX_TARGET_ARCH MATCHES "^(i686|x86-64)$")
  broken_module(broken_x87 modes.cpp "#if (defined(__i386__) &&" "#if 0 && (defined(__i386__) &&")
  set_source_files_properties(${broken_dir}/broken_x87/modes.cpp PROPERTIES
    COMPILE_OPTIONS "-mfpmath=387")
  list(APPEND broken_modules broken_x87)
endif()
