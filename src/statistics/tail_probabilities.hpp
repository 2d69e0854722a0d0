// Upper tails of the reference laws the normality tests refer their statistics to.
#pragma once

namespace spectrova::detail {

// P(Z > z) for a standard normal Z.
double normal_upper_tail(double z);

// P(X > a), a > 0, for X chi-square with 10 degrees of freedom, clamped into [0, 1];
// NaN gives 1.
double chi_square_10_upper_tail(double a);

}  // namespace spectrova::detail
