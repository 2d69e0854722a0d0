// The statistics on arbitrary sample sets, non-finite values included:
// p-values stay within [0, 1], never NaN for 8-bit lattice samples, and the
// reliability within [0.05, 1].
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
  // Either raw doubles, or 8-bit values on the lattice chart detection produces.
  const bool lattice = input.take<std::uint8_t>() & 1;
  // Raw doubles can make the covariance numerically singular (entries near
  // 1e-150 or 1e150), where its inverse overflows and the kurtosis turns NaN,
  // which fails like any other non-pass. Values on the 8-bit lattice that chart
  // detection produces must always give a number.
  const bool must_be_number = lattice;
  std::vector<cv::Vec3d> samples;
  while (input.remaining() > 0 && samples.size() < 4000) {
    cv::Vec3d v;
    for (int c = 0; c < 3; ++c) {
      v[c] = lattice ? input.take<std::uint8_t>() / 255.0 : input.take<double>();
    }
    samples.push_back(v);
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
