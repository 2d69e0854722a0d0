#include "spectrova/statistics.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace spectrova {

namespace {
// About the 0.99 quantile of chi-square with 3 degrees of freedom.
constexpr double kOutlierDistance = 11.345;
}  // namespace

double patch_reliability(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                         const cv::Matx33d& covariance) {
  if (samples.size() < 4) return 1.0;
  cv::Matx33d q = cv::Matx33d::zeros();
  cv::invert(covariance, q, cv::DECOMP_SVD);
  std::size_t outliers = 0;
  for (const cv::Vec3d& x : samples) {
    const cv::Vec3d d = x - mean;
    // A NaN distance compares false and is not an outlier.
    if (d.dot(q * d) > kOutlierDistance) ++outliers;
  }
  const double fraction = static_cast<double>(outliers) / static_cast<double>(samples.size());
  // Full weight up to 1% of outliers, falling linearly to 0.05 at 15%.
  double r = (fraction - 0.01) / (0.15 - 0.01);
  r = r < 0.0 ? 0.0 : std::min(r, 1.0);
  return 1.0 - 0.95 * r;
}

}  // namespace spectrova
