// The caller's stack on 32-bit Windows: shading calls made from a stack
// aligned to 4 bytes only, as some hosts call, the order and arithmetic
// tables run through them. Code that needs 16-byte alignment and does not
// realign for it faults there.
#include "groups.h"
#include "stack_call.h"
#include "tables.h"

namespace check {

namespace {

Veilmix_fn real_shade = nullptr;
int misalign = 4;

int32_t VEILMIX_CALL shade_misaligned(Color* result, RenderState* state, ParamBlock* paras) {
    return call_misaligned(real_shade, misalign, result, state, paras);
}

}  // namespace

void stack_group(Session& s) {
    if (!misaligned_unavailable().empty()) {
        s.skip("stack aligned to 4 bytes", misaligned_unavailable());
        return;
    }
    for (int off : {4, 8, 12})
        s.check("stack aligned to 4 bytes: the order and arithmetic tables, " +
                    std::to_string(off) + " bytes off 16",
                [&, off] {
            real_shade = s.module().shade;
            misalign = off;
            for (const vectors::OrderCase& row : vectors::order_cases())
                for (const vectors::Linking& linking : vectors::linkings())
                    if (std::string p = vectors::check_order(row, linking, shade_misaligned); !p.empty())
                        return std::string("order \"") + row.name + "\", " + linking.name + ": " + p;
            static const char* const channels[] = {"red", "green", "blue", "alpha"};
            for (const vectors::ArithmeticCase& row : vectors::arithmetic_cases())
                for (int i = 0; i < 4; ++i)
                    if (std::string p = vectors::check_arithmetic(row, i, shade_misaligned); !p.empty())
                        return std::string("arithmetic \"") + row.why + "\", in " + channels[i] + ": " + p;
            return std::string();
        });
}

}  // namespace check
