// The six ways of combining C (color), W (weight) and B (the colour behind).
#pragma once

#include "render_state.h"
#include "veilmix.h"

namespace veilmix {

// Every mode leaves its colour in *result, which also receives B from the
// continuation trace.
using ModeFn = void (*)(const ParamBlock* paras, RenderState* state, Color* result);

void Mix(const ParamBlock* paras, RenderState* state, Color* result);
void Add(const ParamBlock* paras, RenderState* state, Color* result);
void Multiply(const ParamBlock* paras, RenderState* state, Color* result);
void Difference(const ParamBlock* paras, RenderState* state, Color* result);
void Minimum(const ParamBlock* paras, RenderState* state, Color* result);
void Maximum(const ParamBlock* paras, RenderState* state, Color* result);

// Continues the ray into *result, then copies the state's trace label into
// its label.
void trace_behind(Color* result, RenderState* state);

}  // namespace veilmix
