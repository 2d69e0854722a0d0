#include "spectrova/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "statistics/tail_probabilities.hpp"

namespace spectrova {

namespace {

// Phi^-1(p) by Abramowitz and Stegun 26.2.23 (absolute error below 4.5e-4);
// p = 0.5 takes the upper branch.
double normal_quantile(double p) {
  const double q = p < 0.5 ? p : 1.0 - p;
  const double t = std::sqrt(-2.0 * std::log(q));
  const double z = t - (2.515517 + t * (0.802853 + t * 0.010328)) /
                           (1.0 + t * (1.432788 + t * (0.189269 + t * 0.001308)));
  return p < 0.5 ? -z : z;
}

}  // namespace

double shapiro_wilk_test(const std::vector<double>& values) {
  const std::size_t count = values.size();
  if (count < 3 || count > 5000) return 0.0;
  const double n = static_cast<double>(count);

  // NaN has no place in an order (sorting it is undefined); it gives NaN, which
  // fails every comparison with a significance level.
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
    return NAN;
  }
  std::vector<double> x(values);
  std::sort(x.begin(), x.end());
  double sum = 0.0;
  for (double v : x) sum += v;
  const double x_mean = sum / n;
  double ss = 0.0;
  for (double v : x) ss += (v - x_mean) * (v - x_mean);
  if (ss < 1e-12) return 1.0;

  // Blom scores m_i = Phi^-1((i - 0.375) / (n + 0.25)), ascending like x.
  std::vector<double> m(count);
  double m_sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    m[i] = normal_quantile((static_cast<double>(i + 1) - 0.375) / (n + 0.25));
    m_sum += m[i];
  }
  const double m_mean = m_sum / n;
  double sxm = 0.0;
  double smm = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    sxm += (x[i] - x_mean) * (m[i] - m_mean);
    smm += (m[i] - m_mean) * (m[i] - m_mean);
  }
  // Here the test is Shapiro-Francia's, not Wilk's: W is the squared correlation
  // of the ordered values with the scores, needing no table of coefficients.
  const double w = sxm * sxm / (ss * smm);

  // Royston: ln(1 - W) is about normal with mean and sd given by u = ln n, v = ln u.
  const double u = std::log(n);
  const double v = std::log(u);
  const double mu = -1.2725 + 1.0521 * (v - u);
  const double sigma = 1.0308 - 0.26758 * (v + 2.0 / u);
  return detail::normal_upper_tail((std::log(1.0 - w) - mu) / sigma);
}

}  // namespace spectrova
