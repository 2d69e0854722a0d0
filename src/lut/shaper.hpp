// The per-channel curve ahead of a shaped lattice (the ICC and CLF writers).
//
// A lattice spaced evenly in the camera's values wastes its points: the
// calibration's output lightness changes fastest near black, where the even
// lattice is coarsest. The shaper s maps the input x in [0, 1] (the camera's
// value x D for a domain [0, D]) to lattice coordinates spaced evenly in the
// lightness of the grey axis:
//   m(x)  = mean of R, G, B of Solver::infer(x D, x D, x D)
//   L(x)  = CIE L* of the luminance m(x) / m(1), running maximum over x
//   s(x)  = 0.9 (L(x) - L(0)) / (L(1) - L(0)) + 0.1 x
// The tenth of the identity keeps s strictly increasing, so that the highlights
// keep lattice points and s can be inverted. A calibration whose grey axis does
// not brighten (L(1) <= L(0)) gets the identity.
#pragma once

#include <vector>

#include "spectrova/solver.hpp"

namespace spectrova::detail {

class Shaper {
 public:
  // The shaper of a calibration over [0, domain_max], tabulated at entries
  // evenly spaced inputs (entries >= 2).
  Shaper(const Solver& solver, double domain_max, int entries);

  // s(k / (entries - 1)) for every k: 0 first, 1 last, strictly increasing.
  const std::vector<double>& table() const { return table_; }

  // The camera values x D of the lattice's N coordinates u = m / (N - 1):
  // s^-1(u) D, with s interpolated linearly between its entries as its
  // consumers do.
  std::vector<double> lattice_inputs(int lut_size) const;

 private:
  std::vector<double> table_;
  double domain_max_;
};

}  // namespace spectrova::detail
