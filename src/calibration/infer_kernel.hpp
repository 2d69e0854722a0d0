// The per-pixel work of Solver::infer, vectorised: the tone curve's logarithm
// and exponential run on blocks of values at a time, with Highway's vector
// functions built for the widest instruction set the processor offers.
#pragma once

#include <cstddef>
#include <vector>

#include "spectrova/camera_model.hpp"

namespace spectrova::detail {

// Values per block: 256 triples, a multiple of every SIMD width, small enough
// to stay in the first-level cache.
constexpr std::size_t kToneCurveBlock = 3 * 256;

// Curved values outside this range (or not a number) are recomputed with the
// scalar ToneCurve: the vectorised log and exp are only defined on part of
// the double range (log on positive finite numbers, exp up to 706), and near
// its ends they part from std::log and std::exp.
constexpr double kToneCurveMin = 1e-300;
constexpr double kToneCurveMax = 1e300;

// The tone curve of kToneCurveBlock values. Returns false when some result
// lies outside [kToneCurveMin, kToneCurveMax] or is not a number.
using ToneCurveBlock = bool (*)(const double* in, double* out, const ToneCurve& curve);

struct ToneCurveVariant {
  const char* name;
  ToneCurveBlock block;
};

// The tone-curve block built for the widest instruction set this processor
// runs, chosen at the first call.
bool tone_curve_block(const double* in, double* out, const ToneCurve& curve);

// The builds of the tone-curve block that this processor can run, widest
// first, for tests and benchmarks.
const std::vector<ToneCurveVariant>& tone_curve_variants();

// Writes the calibrated model of count consecutive RGB triples of in (3 * count
// doubles) to out: the tone curve, then the nine matrix entries (row by row). A triple's result
// does not depend on its place in the row. The logarithm and the exponential each stay within a
// few units in the last place of std::log and std::exp, so the result differs from the scalar
// ToneCurve and matrix by a few units in the last place times the tone curve's condition number
// |L g'(L)|, L = ln(x + 1e-6).
void apply_camera_model_row(const double* in, double* out, std::size_t count,
                            const ToneCurve& curve, const double* matrix,
                            ToneCurveBlock block = tone_curve_block);

}  // namespace spectrova::detail
