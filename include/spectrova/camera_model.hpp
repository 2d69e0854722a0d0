// The camera models a calibration can hold, their maths, and the two names
// that speak of them: ModelName, a registered model, and ParameterBlock, one
// named block of a fitted model's parameters (Solver::parameters). Every model
// is a tone curve T shared by the three channels, then a mix of the three
// curved values into linear sRGB (D65); no exposure, no clipping. The fit
// keeps the range [lo, hi] of channel values it saw (the domain), and each
// curve continues beyond it as a power law, so that it neither explodes nor
// crushes the shadows away from the chart.
//
// "log-cubic" (13 parameters; Solver::solve's default):
//   g(L) = p0 + p1 L + p2 L^2 + p3 L^3,  L = ln(x + 1e-6),  T(x) = exp(g(L))  inside the domain
//   outside it, exp(g(L_e) + s_e (L - L_e)) with s_e = clamp(g'(L_e), 0.5, 3) at the end e
//   out = M (T(r), T(g), T(b)),  M 3x3
// fitted in linear sRGB: each patch's residual is w W (out / (e / E) - t), t
// its reference, W the whitening matrix of its covariance and
// w = (1 + chroma / 100) / (Y + 0.01), under a Huber loss, plus a pull of the
// neutral patches toward grey. Parameter blocks "luma_params" {4},
// "color_matrix" {3, 3}, "tone_curve_domain" {2}.
//
// "root-polynomial" (21 parameters; the calibrate pipeline's default):
//   T(x) = w x^g1 + (1 - w) x^g2  on [0, hi],  T(hi) (x / hi)^s above, s = clamp(x T'/T at hi, 0.5,
//   3) out  = M (T(r), T(g), T(b), sqrt(T(r) T(g)), sqrt(T(g) T(b)), sqrt(T(r) T(b))),  M 3x6
// fitted in CIE L*a*b* (D50) with a soft-L1 loss; the root terms scale like
// the values, so the model commutes with exposure. Parameter blocks
// "tone_curve" {3} (g1, g2, w), "tone_curve_domain" {2}, "rp_matrix" {3, 6}.
// A record's censored channel (records.hpp) enters its fit as an unknown
// curved value inside its bound, T(b) + exp(u) above a clip, T(b) - exp(u)
// below a crush (where it may go below 0: a root term of a negative product is
// 0), u fitted with the rest; the log-cubic fit leaves such records out.
//
// Both fits take the chart's references from L*a*b* (D50) to linear sRGB (D65)
// through XYZ and Bradford adaptation, with the exact CIE companding.
//
//   spectrova::SolveOptions options;
//   options.model = "root-polynomial";            // a ModelName, made from its text
//   solver.solve(records, options);
//   for (const spectrova::ParameterBlock& block : solver.parameters())
//     std::cout << block.name << ": " << block.values.size() << " numbers\n";
//
// Errors: making a ModelName from a name no model has throws
// std::invalid_argument "Unknown camera model: \"NAME\" (known: log-cubic, root-polynomial)".
#pragma once

#include <string>
#include <vector>

#include "spectrova/export.hpp"

namespace spectrova {

// The name of a camera model solve can fit: one of Solver::model_names(). It
// is made implicitly from the name's text ("log-cubic", "root-polynomial"),
// the form files and Python use, so a string serves wherever a ModelName is
// taken; any other text throws std::invalid_argument "Unknown camera model: "
// followed by the name and the known names. Default-made, it names log-cubic.
class SPECTROVA_API ModelName {
 public:
  ModelName();
  ModelName(const std::string& name);  // NOLINT(google-explicit-constructor): a string serves
  ModelName(const char* name);         // NOLINT(google-explicit-constructor)

  const std::string& str() const { return name_; }
  operator const std::string&() const { return name_; }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const ModelName& a, const ModelName& b) { return a.name_ == b.name_; }
  friend bool operator!=(const ModelName& a, const ModelName& b) { return a.name_ != b.name_; }

 private:
  std::string name_;
};

// One named block of a calibration's parameters (Solver::parameters): its
// values row by row and its shape, {n} for a list or {rows, cols} for a matrix.
struct ParameterBlock {
  std::string name;
  std::vector<int> shape;
  std::vector<double> values;
};

}  // namespace spectrova
