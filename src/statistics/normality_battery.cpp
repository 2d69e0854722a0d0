/*
 * Runs the whole normality battery on one sample set. It computes the mean and the n - 1
 * covariance once and feeds them to both Mardia tests and Henze-Zirkler. It runs Shapiro-Wilk on
 * each channel separately, and combined_verdict turns the pass flags into overall_passes.
 */
#include "statistics/normality_battery.hpp"

#include <cstddef>
#include <vector>

#include "spectrova/statistics.hpp"

namespace spectrova {

bool detail::combined_verdict(const NormalityTestResults& results) {
  // Example: Henze-Zirkler fails, Mardia skewness passes but kurtosis fails, and Shapiro passes on
  // channels 0 and 2; the last clause holds, so the verdict is true.
  int shapiro_passes = 0;
  for (bool pass : results.passes_shapiro_per_channel) shapiro_passes += pass ? 1 : 0;
  return results.passes_henze_zirkler ||
         (results.passes_mardia_skewness && results.passes_mardia_kurtosis) || shapiro_passes >= 2;
}

NormalityTestResults test_normality(const std::vector<cv::Vec3d>& samples, double alpha) {
  NormalityTestResults result;
  result.shapiro_p_value_per_channel.assign(3, 0.0);
  result.passes_shapiro_per_channel.assign(3, false);
  const std::size_t count = samples.size();
  // With two or fewer samples the per-channel p-values stay 0 and the per-channel flags stay
  // false; the other fields keep the record's defaults.
  if (count <= 2) return result;
  const double n = static_cast<double>(count);

  cv::Vec3d mean(0.0, 0.0, 0.0);
  for (const cv::Vec3d& x : samples) mean += x;
  mean *= 1.0 / n;
  cv::Matx33d covariance = cv::Matx33d::zeros();
  for (const cv::Vec3d& x : samples) {
    const cv::Vec3d d = x - mean;
    covariance += d * d.t();
  }
  covariance *= 1.0 / (n - 1.0);

  // Every comparison is strict, so a p-value equal to alpha, or NaN, fails.
  for (int c = 0; c < 3; ++c) {
    std::vector<double> channel;
    channel.reserve(count);
    for (const cv::Vec3d& x : samples) channel.push_back(x[c]);
    const double p = shapiro_wilk_test(channel);
    result.shapiro_p_value_per_channel[c] = p;
    result.passes_shapiro_per_channel[c] = p > alpha;
  }
  result.mardia_skewness_p_value = mardia_skewness_test(samples, mean, covariance);
  result.passes_mardia_skewness = result.mardia_skewness_p_value > alpha;
  result.mardia_kurtosis_p_value = mardia_kurtosis_test(samples, mean, covariance);
  result.passes_mardia_kurtosis = result.mardia_kurtosis_p_value > alpha;
  result.henze_zirkler_p_value = henze_zirkler_test(samples, mean, covariance);
  result.passes_henze_zirkler = result.henze_zirkler_p_value > alpha;

  result.overall_passes = detail::combined_verdict(result);
  return result;
}

}  // namespace spectrova
