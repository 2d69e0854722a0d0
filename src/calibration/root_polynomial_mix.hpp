// The root-polynomial model's matrix applied to curved RGB triples, vectorised
// for the widest instruction set the processor offers (see
// root_polynomial_mix.cpp).
#pragma once

#include <cstddef>
#include <vector>

namespace spectrova::detail {

// Writes M (r, g, b, sqrt(rg), sqrt(gb), sqrt(rb)) of the first triples of
// curved (3 * count doubles) to out, M the 3 x 6 matrix row by row, and
// returns how many triples it did: a multiple of the vector width, the rest
// left to the caller.
std::size_t root_polynomial_mix(const double* curved, const double* matrix, double* out,
                                std::size_t count);

using RootPolynomialMix = std::size_t (*)(const double* curved, const double* matrix, double* out,
                                          std::size_t count);

struct RootPolynomialMixVariant {
  const char* name;
  RootPolynomialMix mix;
};

// The builds of the kernel that this processor can run, widest first, for
// tests.
const std::vector<RootPolynomialMixVariant>& root_polynomial_mix_variants();

}  // namespace spectrova::detail
