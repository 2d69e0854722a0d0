// The mix of each model, vectorised: the three channels of curved RGB triples
// de-interleaved into vectors, the model's terms taken a vector at a time and
// summed in the scalar formula's order, compiled by Highway for each
// instruction set from one source per model (log_cubic_mix.cpp,
// root_polynomial_mix.cpp), as tone_curve_block.cpp is. A build may fuse a
// product with its sum, which moves a result by a unit in the last place of a
// double at most.
#pragma once

#include <cstddef>
#include <vector>

namespace spectrova::detail {

// Writes the mix of the first triples of curved (3 * count doubles) to out,
// matrix row by row, and returns how many triples it did: a multiple of the
// vector width, the rest left to the caller (see mix_all).
using MixKernel = std::size_t (*)(const double* curved, const double* matrix, double* out,
                                  std::size_t count);

struct MixVariant {
  const char* name;
  MixKernel kernel;
};

// The log-cubic mix, M (r, g, b) with M 3 x 3.
std::size_t log_cubic_mix(const double* curved, const double* matrix, double* out,
                          std::size_t count);
// The root-polynomial mix, M (r, g, b, sqrt(rg), sqrt(gb), sqrt(rb)) with M 3 x 6.
std::size_t root_polynomial_mix(const double* curved, const double* matrix, double* out,
                                std::size_t count);

// The builds of each kernel that this processor can run, widest first, for
// tests and benchmarks.
const std::vector<MixVariant>& log_cubic_mix_variants();
const std::vector<MixVariant>& root_polynomial_mix_variants();

// Runs kernel over all count triples: those after its last whole vector go
// through it too, padded, so that a triple's result does not depend on its
// place in the array.
void mix_all(MixKernel kernel, const double* matrix, const double* curved, double* out,
             std::size_t count);

}  // namespace spectrova::detail
