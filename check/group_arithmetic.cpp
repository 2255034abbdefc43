// The arithmetic table: each mode's bits in every channel.
#include "groups.h"
#include "tables.h"

namespace check {

void arithmetic_group(Session& s) {
    static const char* const channels[] = {"red", "green", "blue", "alpha"};
    for (const vectors::ArithmeticCase& row : vectors::arithmetic_cases())
        for (int i = 0; i < 4; ++i)
            s.check(std::string("arithmetic \"") + row.why + "\", in " + channels[i],
                    [&] { return vectors::check_arithmetic(row, i, s.module().shade); });
}

}  // namespace check
