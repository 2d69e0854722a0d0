#include "statistics/tail_probabilities.hpp"

#include <cmath>

namespace spectrova::detail {

namespace {
constexpr double kSqrt2 = 1.4142135623730951;
}  // namespace

double normal_upper_tail(double z) { return 0.5 * std::erfc(z / kSqrt2); }

double chi_square_10_upper_tail(double a) {
  // 1 - P(5, x), x = a / 2, with the regularized lower incomplete gamma P from its
  // power series: P(5, x) = x^5 e^-x / Gamma(5) * sum_k x^k / (5 (5+1) ... (5+k)).
  const double x = a / 2.0;
  double term = 0.2;
  double sum = 0.2;
  bool converged = false;
  for (int k = 6; k <= 204; ++k) {
    term *= x / k;
    sum += term;
    if (std::fabs(term) < 1e-12 * std::fabs(sum)) {
      converged = true;
      break;
    }
  }
  double p;
  if (converged || std::isnan(x)) {
    // ln Gamma(5) = ln 24, as a constant: std::lgamma writes the global signgam,
    // a data race when patches are tested on several threads.
    p = 1.0 - sum * std::exp(5.0 * std::log(x) - x - std::log(24.0));
  } else {
    // Past the reach of the bounded series (a above about 240) the truncated sum
    // would make P far too small and the tail near 1. For an integer shape the
    // upper tail has the closed form e^-x (1 + x + x^2/2 + x^3/6 + x^4/24),
    // formed in logarithms; beyond x = 1000 it is below 1e-420, that is 0.
    const double poly = 1.0 + x * (1.0 + x * (1.0 / 2.0 + x * (1.0 / 6.0 + x / 24.0)));
    p = x > 1000.0 ? 0.0 : std::exp(std::log(poly) - x);
  }
  return std::fmax(0.0, std::fmin(1.0, p));
}

}  // namespace spectrova::detail
