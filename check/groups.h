// The groups of checks, one file each, and what they share.
#pragma once

#include <string>

#include "session.h"
#include "veilmix.h"

namespace check {

void module_group(Session& s);        // group_module.cpp
void order_group(Session& s);         // group_order.cpp
void arithmetic_group(Session& s);    // group_arithmetic.cpp
void registration_group(Session& s);  // group_registration.cpp
void threads_group(Session& s);       // group_threads.cpp
void reentry_group(Session& s);       // group_reentry.cpp
void float_settings_group(Session& s);  // group_float_settings.cpp
void stack_group(Session& s);         // group_stack.cpp
void allocation_group(Session& s);    // group_allocation.cpp
void reloading_group(Session& s);     // group_reloading.cpp

// The module loaded as a host loads it, registered with this program,
// initialised and its host functions served by the case host; and shut
// down again. Steps of `s`: false when one failed.
bool set_up_module(Session& s);
void tear_down_module(Session& s);

// Whether two results have the same bits.
bool same_bits(const Color& a, const Color& b);
// A result's four channels as bits, for a message.
std::string bits_text(const Color& c);

}  // namespace check
