// The builds of a Highway kernel that this processor can run, for tests and
// benchmarks: widest first, as Highway's dispatch prefers them, each under its
// name, then the baseline, which is the static target unless the compiler's
// flags already make it a wide one. Every kernel file of the library
// (tone_curve_block.cpp, log_cubic_mix.cpp, root_polynomial_mix.cpp) builds
// for AVX-512, AVX2, SSE4 and the baseline and includes this in its HWY_ONCE
// part, where each target's namespace (N_AVX3, ...) is visible:
//
//   static const std::vector<MixVariant> variants = SPECTROVA_HIGHWAY_BUILDS(MixVariant, kernel);
#pragma once

#include <hwy/highway.h>

#include <cstdint>
#include <vector>

#if (HWY_TARGETS & HWY_AVX3) && HWY_STATIC_TARGET != HWY_AVX3
#define SPECTROVA_IF_AVX3(...) __VA_ARGS__
#else
#define SPECTROVA_IF_AVX3(...)
#endif
#if (HWY_TARGETS & HWY_AVX2) && HWY_STATIC_TARGET != HWY_AVX2
#define SPECTROVA_IF_AVX2(...) __VA_ARGS__
#else
#define SPECTROVA_IF_AVX2(...)
#endif
#if (HWY_TARGETS & HWY_SSE4) && HWY_STATIC_TARGET != HWY_SSE4
#define SPECTROVA_IF_SSE4(...) __VA_ARGS__
#else
#define SPECTROVA_IF_SSE4(...)
#endif

#define SPECTROVA_HIGHWAY_BUILDS(Variant, kernel)                                                  \
  [] {                                                                                             \
    std::vector<Variant> found;                                                                    \
    const int64_t supported = hwy::SupportedTargets();                                             \
    SPECTROVA_IF_AVX3(if ((supported & HWY_AVX3) != 0)                                             \
                          found.push_back({"avx512", N_AVX3::kernel});)                            \
    SPECTROVA_IF_AVX2(if ((supported & HWY_AVX2) != 0) found.push_back({"avx2", N_AVX2::kernel});) \
    SPECTROVA_IF_SSE4(if ((supported & HWY_SSE4) != 0) found.push_back({"sse4", N_SSE4::kernel});) \
    found.push_back({"baseline", HWY_STATIC_DISPATCH(kernel)});                                    \
    return found;                                                                                  \
  }()
