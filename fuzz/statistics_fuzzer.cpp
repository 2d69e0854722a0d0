// The statistics on arbitrary sample sets, non-finite values included:
// p-values stay within [0, 1], never NaN for 8-bit or 16-bit samples, and the
// reliability within [0.05, 1].
#include <algorithm>
#include <cmath>
#include <vector>

#include "fuzz_input.hpp"
#include "spectrova/statistics.hpp"

namespace {

void check_p(double p, bool must_be_number) {
  if (std::isnan(p) ? must_be_number : (p < 0.0 || p > 1.0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spectrova::fuzz::Input input(data, size);
  // Raw doubles, 8-bit values on the lattice chart detection produces, or
  // 16-bit values k / 65535.
  const std::uint8_t mode = input.take<std::uint8_t>();
  const bool lattice = mode & 1;
  const bool sixteen_bit = !lattice && (mode & 2);
  // Raw doubles can make the covariance numerically singular (entries near
  // 1e-150 or 1e150), where its inverse overflows and the kurtosis turns NaN,
  // which fails like any other non-pass. Values that chart detection produces,
  // 8-bit or 16-bit, must always give a number.
  const bool must_be_number = lattice || sixteen_bit;
  std::vector<cv::Vec3d> samples;
  while (input.remaining() > 0 && samples.size() < 4000) {
    cv::Vec3d v;
    for (int c = 0; c < 3; ++c) {
      v[c] = lattice       ? input.take<std::uint8_t>() / 255.0
             : sixteen_bit ? input.take<std::uint16_t>() / 65535.0
                           : input.take<double>();
    }
    samples.push_back(v);
  }
  // The Henze-Zirkler test rounds more than 3,000 distinct 16-bit samples onto
  // a coarser lattice: short inputs reach that path as copies of their samples
  // moved by a few levels each.
  if (sixteen_bit && !samples.empty()) {
    const std::size_t given = samples.size();
    for (std::size_t i = given; i < 4000; ++i) {
      const double shift = static_cast<double>((i / given) % 64);
      cv::Vec3d v;
      for (int c = 0; c < 3; ++c) {
        const double level = std::round(samples[i % given][c] * 65535.0) + (c + 1) * shift;
        v[c] = std::min(level, 65535.0) / 65535.0;
      }
      samples.push_back(v);
    }
  }

  const spectrova::NormalityTestResults r = spectrova::test_normality(samples, 0.01);
  if (r.shapiro_p_value_per_channel.size() != 3 || r.passes_shapiro_per_channel.size() != 3) {
    __builtin_trap();
  }
  for (double p : r.shapiro_p_value_per_channel) check_p(p, must_be_number);
  check_p(r.mardia_skewness_p_value, must_be_number);
  check_p(r.mardia_kurtosis_p_value, must_be_number);
  check_p(r.henze_zirkler_p_value, must_be_number);

  cv::Vec3d mean(0, 0, 0);
  for (const cv::Vec3d& s : samples) mean += s;
  if (!samples.empty()) mean *= 1.0 / static_cast<double>(samples.size());
  const double reliability =
      spectrova::patch_reliability(samples, mean, cv::Matx33d::eye() * 0.01);
  if (!(reliability >= 0.05 - 1e-12 && reliability <= 1.0)) __builtin_trap();
  return 0;
}
