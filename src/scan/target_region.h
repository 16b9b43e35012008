// Regions of functions compiled for an instruction set of their own, with
// gcc and with clang:
//
//   E2V_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")
//   ... functions ...
//   E2V_TARGET_END
//
// The compiler may use anything the set allows anywhere in such a region,
// so its functions must run only where the processor and the operating
// system support the whole set, and a region must name no more than its
// functions are meant to use.
#pragma once

#define E2V_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define E2V_TARGET_BEGIN(isa) E2V_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define E2V_TARGET_END E2V_PRAGMA(clang attribute pop)
#else
#define E2V_TARGET_BEGIN(isa) E2V_PRAGMA(GCC push_options) E2V_PRAGMA(GCC target(isa))
#define E2V_TARGET_END E2V_PRAGMA(GCC pop_options)
#endif
