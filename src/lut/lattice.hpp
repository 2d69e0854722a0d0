// The lattice that both LUT exporters sample: N points per axis over the RGB
// cube [0, D]^3, index m on any axis at m / (N - 1) D (D is 1 unless a wider
// domain is asked for).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "spectrova/solver.hpp"

namespace spectrova::detail {

// The largest N whose N^3 entries still fit a 32-bit signed count.
constexpr int kMaxLutSize = 1290;

// Throws std::invalid_argument "lut_size must be >= 2" or
// "lut_size must be <= 1290".
void check_lut_size(int lut_size);

// Throws std::runtime_error what + " holds a non-finite value" when one of the
// count values is NaN or infinite: the last check before a table is written,
// whatever made it.
void require_finite(const float* values, std::size_t count, const std::string& what);

// The inputs of an even lattice: m / (N - 1) D for m = 0 .. N - 1.
std::vector<double> even_inputs(int lut_size, double domain_max);

// Solver::infer of one N x N slice of the lattice, narrowed to CV_32FC3: the
// channel fixed_channel (0 red, 2 blue) is held at index fixed_index, green
// runs down the rows and the remaining channel along the columns.
cv::Mat infer_lattice_slice(const Solver& solver, int lut_size, int fixed_channel, int fixed_index,
                            double domain_max = 1.0);

// The same slice of a lattice whose index m stands for the input inputs[m] on
// every axis (N = inputs.size()), for lattices behind a shaper.
cv::Mat infer_lattice_slice(const Solver& solver, const std::vector<double>& inputs,
                            int fixed_channel, int fixed_index);

}  // namespace spectrova::detail
