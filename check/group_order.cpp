// The order table: each row unlinked and linked four ways, as the unit
// tests run it on the shader's own objects.
#include "groups.h"
#include "tables.h"

namespace check {

void order_group(Session& s) {
    for (const vectors::OrderCase& row : vectors::order_cases())
        for (const vectors::Linking& linking : vectors::linkings())
            s.check(std::string("order \"") + row.name + "\", " + linking.name,
                    [&] { return vectors::check_order(row, linking, s.module().shade); });
}

}  // namespace check
