// Finding the host's functions: diagnostics, caching per registration, and
// what happens when a function cannot be found.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_host.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// With B at zero these give C·W = (0.5, 1, 2, -1), exact in binary.
const Color W{0.5f, 0.5f, 0.5f, 0.5f};
const Color C{1.0f, 2.0f, 4.0f, -2.0f};
const Color B{0.25f, 4.0f, -1.0f, 1.0f};

// One Add call with everything linked: a trace, then both evaluations.
std::string shade_linked_add(fake::Host& host, Color& result) {
    host.link_all(true);
    host.set(C, W, 1);
    host.behind = B;
    // Capture begins after the setup, so the returned text is what this one shading call wrote.
    CaptureStderr();
    host.shade(&result);
    return GetCapturedStderr();
}

// Formats a handle as the diagnostic line is expected to: lowercase hex, padded with zeros to
// eight digits.
std::string handle_text(const void* handle) {
    char text[32];
    std::snprintf(text, sizeof text, "%08llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
    return text;
}

TEST(HostCalls, NullModuleWritesBothMessagesOnEveryAttempt) {
    ASSERT_EQ(miSetModuleHandle(nullptr), 0);
    // The second pass shows that a failed lookup is not remembered: both lines must appear again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fake::Host host;
        host.set(C, W, 0);  // Mix, unlinked: one trace
        CaptureStderr();
        Color result{9, 9, 9, 9};
        EXPECT_EQ(host.shade(&result), 1);
        EXPECT_EQ(GetCapturedStderr(),
                  "DYNLOAD: dl_handle null\n"
                  "dlsym failed on \"mi_trace_continue\" (handle: 00000000 error: 127)\n");
        // Nothing found behind: B is (0, 0, 0, 0), so the result is C·W.
        EXPECT_EQ(result.r, 0.5f);
        EXPECT_EQ(result.g, 1.0f);
        EXPECT_EQ(result.b, 2.0f);
        EXPECT_EQ(result.a, -1.0f);
        // An empty log shows that no host function ran.
        EXPECT_EQ(host.log, "");
    }
}

// Text the host has left in the stream's buffer goes out before the
// library's line, not after it.
TEST(HostCalls, TextTheHostLeftInTheStreamGoesOutFirst) {
    // Static because the stream keeps using this buffer until the later setvbuf call replaces it.
    static char buffer[256];
    miSetModuleHandle(nullptr);
    fake::Host host;
    host.set(C, W, 0);
    CaptureStderr();
    // Full buffering holds the text back, as it has no newline and does not fill 256 bytes.
    // Unbuffered, it would go out at once and the order would prove nothing.
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    std::fputs("host: no newline yet, ", stderr);
    Color result{};
    host.shade(&result);
    std::string captured = GetCapturedStderr();  // flushes what is still buffered
    // Later tests share this process and its stream, so the buffer is detached once the captured
    // text has been collected.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    EXPECT_EQ(captured,
              "host: no newline yet, DYNLOAD: dl_handle null\n"
              "dlsym failed on \"mi_trace_continue\" (handle: 00000000 error: 127)\n");
}

// The handle is not null, so no null line is expected. Each Add call makes three failed attempts:
// one for the trace, then one each for W and C.
TEST(HostCalls, ModuleWithoutTheFunctionsFallsBackOnEveryCall) {
    miSetModuleHandle(&fake::empty_module);
    const std::string handle = handle_text(&fake::empty_module);
    for (int attempt = 0; attempt < 2; ++attempt) {
        fake::Host host;
        // Filled directly, without host.set, so that the expected result can be tied to the block:
        // r = 0.5·1 and a = 0.5·(-2).
        host.params.paras = ParamBlock{C, W, 1};  // the block's own values, read in the fallback
        host.shader.link_flag_offset = fake::link_offset;
        host.params.weight_linked = host.params.color_linked = 1;
        Color result{9, 9, 9, 9};
        CaptureStderr();
        host.shade(&result);
        EXPECT_EQ(GetCapturedStderr(), "dlsym failed on \"mi_trace_continue\" (handle: " + handle +
                                           " error: 127)\n"
                                           "dlsym failed on \"mi_phen_eval\" (handle: " +
                                           handle +
                                           " error: 127)\n"
                                           "dlsym failed on \"mi_phen_eval\" (handle: " +
                                           handle + " error: 127)\n");
        // B is (0, 0, 0, 0); C and W come from the block.
        EXPECT_EQ(result.r, 0.5f);
        EXPECT_EQ(result.a, -1.0f);
        // No trace wrote trace_label, so label receives the value that was there before the call.
        EXPECT_EQ(host.state.label, fake::trace_label_before);  // the copy still runs
    }
}

// Eight digits is a minimum width, not a limit: 0x1234 is padded to 00001234, while 0x12345abcdef
// keeps its eleven digits.
TEST(HostCalls, HandlePrintsAtLeastEightLowercaseDigits) {
    struct Row {
        std::uintptr_t handle;
        const char* printed;
    };
    std::vector<Row> rows{{0x1234, "00001234"}, {0xdeadbeef, "deadbeef"}};
    // Outside a template this branch is compiled on 32-bit targets too, where the braces would
    // reject the wide constant as narrowing without the cast.
    if constexpr (sizeof(void*) == 8)
        rows.push_back({static_cast<std::uintptr_t>(0x12345abcdefull), "12345abcdef"});
    for (const Row& row : rows) {
        miSetModuleHandle(reinterpret_cast<void*>(row.handle));
        fake::Host host;
        // Difference with nothing linked makes one host call, the trace, and so writes one line.
        host.set(C, W, 3);
        Color result{};
        CaptureStderr();
        host.shade(&result);
        EXPECT_EQ(GetCapturedStderr(),
                  std::string("dlsym failed on \"mi_trace_continue\" (handle: ") + row.printed +
                      " error: 127)\n");
    }
}

TEST(HostCalls, EachFunctionIsLookedUpOncePerRegistration) {
    miSetModuleHandle(&fake::full_module);
    // Other tests add to the same counts, so they are cleared before counting starts.
    fake::reset_lookups();
    for (int i = 0; i < 100; ++i) {
        fake::Host host;
        Color result{};
        EXPECT_EQ(shade_linked_add(host, result), "");
        // The order for a linked Add: mode, trace, W, then C. M, W and C go through mi_phen_eval,
        // so 100 calls use it 300 times on a single lookup.
        EXPECT_EQ(host.log, "MTWC");
        EXPECT_EQ(result.r, 0.75f);
    }
    EXPECT_EQ(fake::lookups("mi_trace_continue"), 1);
    EXPECT_EQ(fake::lookups("mi_phen_eval"), 1);

    // Another module: both are looked up again, there, and its functions run.
    EXPECT_EQ(miSetModuleHandle(&fake::other_module), 0);
    for (int i = 0; i < 3; ++i) {
        fake::Host host;
        Color result{};
        EXPECT_EQ(shade_linked_add(host, result), "");
        // The lowercase t is logged by other_module's trace alone; a T would mean the old pointer
        // was still in use.
        EXPECT_EQ(host.log, "MtWC");
    }
    // The counts were not reset, so 2 is one lookup for each registration.
    EXPECT_EQ(fake::lookups("mi_trace_continue"), 2);
    EXPECT_EQ(fake::lookups("mi_phen_eval"), 2);
}

TEST(HostCalls, NullRegistrationForgetsTheFunctions) {
    miSetModuleHandle(&fake::full_module);
    fake::Host host;
    Color result{};
    // This call must succeed first, so that there are found functions for the null registration to
    // forget.
    EXPECT_EQ(shade_linked_add(host, result), "");

    EXPECT_EQ(miSetModuleHandle(nullptr), 0);
    fake::Host after;
    std::string err = shade_linked_add(after, result);
    // A search limited to position 0 tests how the text begins; the failed lookups that follow are
    // not compared.
    EXPECT_EQ(err.rfind("DYNLOAD: dl_handle null\n", 0), 0u) << err;
    EXPECT_EQ(after.log, "");
}

TEST(HostCalls, FailedLookupIsRetriedAfterRegistration) {
    miSetModuleHandle(&fake::empty_module);
    fake::Host host;
    Color result{};
    EXPECT_NE(shade_linked_add(host, result), "");
    // Drops the lookups that failed in empty_module, so the 1 expected below counts full_module's
    // alone.
    fake::reset_lookups();
    miSetModuleHandle(&fake::full_module);
    fake::Host after;
    EXPECT_EQ(shade_linked_add(after, result), "");
    EXPECT_EQ(after.log, "MTWC");
    EXPECT_EQ(fake::lookups("mi_trace_continue"), 1);
}

}  // namespace
