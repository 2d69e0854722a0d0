// The root-polynomial model (camera_model.hpp): a monotone two-power tone
// curve shared by the three channels, then a root-polynomial matrix of degree
// 2, fitted with residuals in CIELAB.
//
//   T(x)  = w x^g1 + (1 - w) x^g2                 x in [0, hi]; 0 below 0
//   T(x)  = T(hi) (x / hi)^s,  s = clamp(x T'(x) / T(x) at hi, 0.5, 3)   above hi
//   t     = (T(r), T(g), T(b), sqrt(T(r) T(g)), sqrt(T(g) T(b)), sqrt(T(r) T(b)))
//   out   = M t                                   M: 3 x 6, linear sRGB (D65)
//
// The root terms are homogeneous of degree 1, so the matrix commutes with
// exposure as the multi-exposure fit needs. The fit minimises, per patch and
// per L*a*b* component, a soft-L1 loss (scale 1 unit of L*a*b*) of
// n_i (Lab(out / (e_i / E)) - Lab_ref), n_i = 2 for neutral references and
// 1 otherwise, scaled by reliability^2 below a reliability of 1, plus a pull
// 2 (ln g_k - ln g0) of the exponents toward the slope g0 of the chart's grey
// ramp. It runs in two stages: a single power x^g (cross terms pulled toward
// 0, weight 5) from g0 and the least-squares 3x3, then the two powers from
// g / 1.1 and g * 1.1. The curve is fitted as ln g1 = c - d, ln g2 = c + d
// and the logit q of w, with no bounds: the pull toward g0 keeps c and d
// finite, and a pull 0.5 q keeps w away from 0 and 1, where the second power
// would stop mattering and could drift (with bounds, the larger exponent ended
// on its bound in the fit of every real photograph). A pull 6 d of the spread
// keeps the second power a correction to the first: pulled only toward g0, the
// larger exponent of a real JPEG chart wandered to 4 to 7 and leave-one-out
// on the real photographs rose from 3.60 to 3.74, while off-chart colours of
// spectrally rendered cameras move by under 1% either way.
//
// A censored channel (PatchStatistics::censored) is an unknown of the fit:
// its curved value is T(b) + exp(u) for a channel clipped at or above b (the
// record's mean there) and T(b) - exp(u) for one crushed at or below b, u free,
// with the patch's usual three L*a*b* residuals. The crushed value may go
// below 0: a JPEG's channel at 0 is often a colour outside the gamut the
// camera encoded into, and its true value is negative there; a root term of a
// negative product is 0, as the applied model's is for a value at 0. Each
// latent value starts from the least-squares 3x3 of the measured records
// (its channel's value that would map the patch onto its reference), kept
// inside its interval, and is fitted in both stages. The fitted curved values
// stay in record.censored_values.
//
// Camera values known to be linear (record.linear) keep T the identity
// (g1 = g2 = w = 1): the matrix alone is fitted, from the least-squares 3x3,
// with the cross terms pulled toward 0 with weight 0.1. A full chart's
// residuals outweigh that pull (on measured cameras a stronger one, toward a
// plain 3x3, predicts colours off the chart worse), while a chart that does
// not determine the cross terms gives back the plain 3x3 fitted in CIELAB.
// With twelve or more measured records the matrix is then fitted again by
// least squares in linear sRGB (least_squares_matrix, below), and the latent
// values of censored channels keep what the CIELAB fit found.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "calibration/cielab.hpp"
#include "calibration/fit.hpp"
#include "calibration/log_cubic_curve.hpp"
#include "calibration/mix_kernel.hpp"
#include "calibration/model_check.hpp"
#include "calibration/model_kind.hpp"

namespace spectrova::detail {
namespace {

constexpr int kCurveParameters = 3;  // g1, g2, w as stored
constexpr int kMatrixEntries = 18;   // 3 x 6, row by row
constexpr double kNeutralWeight = 2.0;
constexpr double kExponentPrior = 2.0;
constexpr double kCrossTermPull = 5.0;
constexpr double kLinearCrossTermPull = 0.1;
constexpr double kWeightPull = 0.5;
constexpr double kSpreadPull = 6.0;
constexpr double kSoftL1Scale = 1.0;
constexpr double kMinRowSum = 0.01;
constexpr double kGreyRiseWeight = 1e3;
constexpr double kFunctionTolerance = 1e-6;
constexpr double kMinSlope = ToneCurve::kMinSlope;
constexpr double kMaxSlope = ToneCurve::kMaxSlope;

// A root term; 0 for a product at or below 0, which only a crushed channel's
// latent value (below) can give.
template <typename T>
T root_term(const T& a, const T& b) {
  using std::sqrt;
  const T product = a * b;
  return product > T(0.0) ? sqrt(product) : T(0.0);
}

// The six terms of a triple of tone-curved values y.
template <typename T>
std::array<T, 6> root_terms(const T* y) {
  return {y[0], y[1], y[2], root_term(y[0], y[1]), root_term(y[1], y[2]), root_term(y[0], y[2])};
}

// The model's output for a triple of tone-curved values y.
template <typename T>
void root_polynomial(const T* y, const T* m, T* out) {
  const std::array<T, 6> terms = root_terms(y);
  for (int r = 0; r < 3; ++r) {
    out[r] = T(0.0);
    for (int k = 0; k < 6; ++k) out[r] += m[6 * r + k] * terms[k];
  }
}

// The three L*a*b* residuals of one patch, each through the soft-L1 loss
// rho(s) = 2 (sqrt(1 + s) - 1) (scale 1) on its own: residual k is
// r_k sqrt(2 / (sqrt(1 + r_k^2) + 1)), whose square is rho(r_k^2), times the
// reliability below 1. One block computes the colour once for its three
// components. The curve block holds the log-exponent of a single power
// (Parameters == 1) or c, d and q (3; ln g1 = c - d, ln g2 = c + d, q the
// logit of w).
template <int Parameters>
struct LabCost {
  template <typename T>
  bool operator()(const T* curve, const T* matrix, T* residual) const {
    T y[3];
    for (int c = 0; c < 3; ++c) y[c] = curved<Parameters>(curve, observed[c]);
    return lab_residual(y, matrix, residual);
  }

  // The curve block's value at camera value x.
  template <int P, typename T>
  static T curved(const T* curve, double x) {
    using std::exp;
    const double l = std::log(std::max(x, 1e-12));
    if constexpr (P == 1) {
      return exp(exp(curve[0]) * l);
    } else {
      const T w = T(1.0) / (T(1.0) + exp(-curve[2]));
      return w * exp(exp(curve[0] - curve[1]) * l) +
             (T(1.0) - w) * exp(exp(curve[0] + curve[1]) * l);
    }
  }

  template <typename T>
  bool lab_residual(const T* y, const T* matrix, T* residual) const {
    using std::sqrt;
    T rgb[3];
    root_polynomial(y, matrix, rgb);
    for (T& v : rgb) v /= T(ratio);
    const std::array<T, 3> lab = linear_srgb_to_lab(rgb);
    for (int k = 0; k < 3; ++k) {
      const T r = T(weight) * (lab[k] - T(reference_lab[k])) / T(kSoftL1Scale);
      residual[k] = T(scale * kSoftL1Scale) * r * sqrt(T(2.0) / (sqrt(T(1.0) + r * r) + T(1.0)));
    }
    return true;
  }

  double observed[3];
  double reference_lab[3];
  double ratio;
  double weight;  // 2 for a neutral reference
  double scale;   // the reliability, at most 1
};

// LabCost for a record with Censored channels, whose latent values (one per
// censored channel, R before G before B) make the third block.
template <int Parameters, int Censored>
struct CensoredLabCost {
  template <typename T>
  bool operator()(const T* curve, const T* matrix, const T* latent, T* residual) const {
    using std::exp;
    T y[3];
    int k = 0;
    for (int c = 0; c < 3; ++c) {
      y[c] = LabCost<Parameters>::template curved<Parameters>(curve, colour.observed[c]);
      if (bound[c] != 0) y[c] += T(bound[c]) * exp(latent[k++]);
    }
    return colour.lab_residual(y, matrix, residual);
  }

  LabCost<Parameters> colour;
  std::array<std::int8_t, 3> bound;
};

// The pull of the log-exponents toward ln g0: of the single one (Parameters
// == 1), or of c - d and c + d, of q toward 0 and of the spread d toward 0 (3).
template <int Parameters>
struct CurvePrior {
  static constexpr int kResiduals = Parameters == 1 ? 1 : 4;
  template <typename T>
  bool operator()(const T* curve, T* residual) const {
    if constexpr (Parameters == 1) {
      residual[0] = T(kExponentPrior) * (curve[0] - T(log_g0));
    } else {
      residual[0] = T(kExponentPrior) * (curve[0] - curve[1] - T(log_g0));
      residual[1] = T(kExponentPrior) * (curve[0] + curve[1] - T(log_g0));
      residual[2] = T(kWeightPull) * curve[2];
      residual[3] = T(kSpreadPull) * curve[1];
    }
    return true;
  }
  double log_g0;
};

// The model's response to a camera grey (x, x, x) is T(x) times each row's
// sum of M, since every root term of equal values is that value: the response
// increases exactly when every row sum is above 0. On raw-like data without
// white balance a camera grey is a strong colour far from any patch, where
// nothing in the chart holds a row sum up (the Foveon sensor's green row
// summed to -1.0 under FL2, and Solver::load refused the file). A hinge keeps
// each sum at or above kMinRowSum (1% of white) and costs nothing otherwise.
struct GreyRise {
  template <typename T>
  bool operator()(const T* matrix, T* residual) const {
    for (int r = 0; r < 3; ++r) {
      T sum = T(0.0);
      for (int k = 0; k < 6; ++k) sum += matrix[6 * r + k];
      residual[r] = sum < T(kMinRowSum) ? T(kGreyRiseWeight) * (T(kMinRowSum) - sum) : T(0.0);
    }
    return true;
  }
};

void add_grey_rise(double* matrix, ceres::Problem& problem) {
  problem.AddResidualBlock(
      new ceres::AutoDiffCostFunction<GreyRise, 3, kMatrixEntries>(new GreyRise), nullptr, matrix);
}

struct CrossTermPull {
  template <typename T>
  bool operator()(const T* matrix, T* residual) const {
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) residual[3 * r + k] = T(weight) * matrix[6 * r + 3 + k];
    }
    return true;
  }
  double weight;
};

// The exponent that makes the chart's grey ramp best proportional to the
// references' luminance: the log-log slope of reference Y against the mean of
// the greys' channels within (0.01, 0.98) (every patch when fewer than two
// greys qualify), within [0.8, 3.5].
double initial_exponent(const std::vector<PatchStatistics>& patches, double reference) {
  std::vector<std::pair<double, double>> points[2];  // greys, everything
  for (const PatchStatistics& patch : patches) {
    const double x = (patch.mean[0] + patch.mean[1] + patch.mean[2]) / 3.0;
    if (!(x > 0.01 && x < 0.98)) continue;
    const double fy = (patch.reference_lab[0] + 16.0) / 116.0;
    const double y = lab_f_inverse(fy) * patch.exposure / reference;
    const std::pair<double, double> point(std::log(x), std::log(std::max(y, 1e-12)));
    points[1].push_back(point);
    if (is_neutral(patch)) points[0].push_back(point);
  }
  const std::vector<std::pair<double, double>>& used =
      points[0].size() >= 2 ? points[0] : points[1];
  if (used.size() < 2) return 2.2;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : used) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double n = static_cast<double>(used.size());
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return std::isfinite(slope) ? std::clamp(slope, 0.8, 3.5) : 2.2;
}

// The least-squares 3x3 from the camera values raised to g to the references
// in linear sRGB, normalised to the reference exposure; zero cross terms.
std::array<double, kMatrixEntries> initial_matrix(const std::vector<PatchStatistics>& patches,
                                                  double reference, double g) {
  cv::Mat a(static_cast<int>(patches.size()), 3, CV_64F);
  cv::Mat b(static_cast<int>(patches.size()), 3, CV_64F);
  for (int i = 0; i < a.rows; ++i) {
    const PatchStatistics& patch = patches[i];
    const std::array<double, 3> target = lab_to_linear_srgb(patch.reference_lab.val);
    const double ratio = patch.exposure / reference;
    for (int c = 0; c < 3; ++c) {
      a.at<double>(i, c) = std::pow(std::max(patch.mean[c], 0.0), g);
      b.at<double>(i, c) = target[c] * ratio;
    }
  }
  std::array<double, kMatrixEntries> m{1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  cv::Mat x;
  if (patches.size() >= 3 && cv::solve(a, b, x, cv::DECOMP_SVD) && cv::checkRange(x)) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[6 * r + c] = x.at<double>(c, r);
    }
  }
  return m;
}

// Each record's latent values, one per censored channel in R, G, B order;
// unused (and never a parameter block) for a record without one.
using Latents = std::vector<std::array<double, 3>>;

int censored_channels(const PatchStatistics& patch) {
  return (patch.censored[0] != 0) + (patch.censored[1] != 0) + (patch.censored[2] != 0);
}

template <int Parameters, int Censored>
ceres::CostFunction* censored_cost(const LabCost<Parameters>& colour,
                                   const std::array<std::int8_t, 3>& bound) {
  return new ceres::AutoDiffCostFunction<CensoredLabCost<Parameters, Censored>, 3, Parameters,
                                         kMatrixEntries, Censored>(
      new CensoredLabCost<Parameters, Censored>{colour, bound});
}

template <int Parameters>
void add_colour_blocks(const std::vector<PatchStatistics>& patches, double reference, double* curve,
                       double* matrix, Latents& latents, ceres::Problem& problem) {
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const PatchStatistics& patch = patches[i];
    // NaN compares false and counts fully, like a reliability of 1.
    const double reliability = patch.reliability < 1.0 ? patch.reliability : 1.0;
    const LabCost<Parameters> colour{
        {patch.mean[0], patch.mean[1], patch.mean[2]},
        {patch.reference_lab[0], patch.reference_lab[1], patch.reference_lab[2]},
        patch.exposure / reference,
        is_neutral(patch) ? kNeutralWeight : 1.0,
        reliability};
    const int censored = censored_channels(patch);
    if (censored == 0) {
      problem.AddResidualBlock(
          new ceres::AutoDiffCostFunction<LabCost<Parameters>, 3, Parameters, kMatrixEntries>(
              new LabCost<Parameters>(colour)),
          nullptr, curve, matrix);
      continue;
    }
    ceres::CostFunction* cost = censored == 1 ? censored_cost<Parameters, 1>(colour, patch.censored)
                                : censored == 2
                                    ? censored_cost<Parameters, 2>(colour, patch.censored)
                                    : censored_cost<Parameters, 3>(colour, patch.censored);
    problem.AddResidualBlock(cost, nullptr, curve, matrix, latents[i].data());
  }
}

// The latent values' start: the censored channels' curved values that the
// least-squares 3x3 part of matrix maps, with the measured channels raised to
// g, onto the patch's reference; each kept at least a little inside its
// interval (the curved bound b^g, plus or minus).
Latents initial_latents(const std::vector<PatchStatistics>& patches, double reference, double g,
                        const std::array<double, kMatrixEntries>& matrix) {
  Latents latents(patches.size(), {0.0, 0.0, 0.0});
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const PatchStatistics& patch = patches[i];
    const int censored = censored_channels(patch);
    if (censored == 0) continue;
    const std::array<double, 3> target = lab_to_linear_srgb(patch.reference_lab.val);
    const double ratio = patch.exposure / reference;
    cv::Mat a(3, censored, CV_64F);
    cv::Mat b(3, 1, CV_64F);
    for (int r = 0; r < 3; ++r) {
      b.at<double>(r) = target[r] * ratio;
      int k = 0;
      for (int c = 0; c < 3; ++c) {
        if (patch.censored[c] != 0) {
          a.at<double>(r, k++) = matrix[6 * r + c];
        } else {
          b.at<double>(r) -= matrix[6 * r + c] * std::pow(std::max(patch.mean[c], 0.0), g);
        }
      }
    }
    cv::Mat y;
    const bool solved = cv::solve(a, b, y, cv::DECOMP_SVD) && cv::checkRange(y);
    int k = 0;
    for (int c = 0; c < 3; ++c) {
      if (patch.censored[c] == 0) continue;
      const double at_bound = std::pow(std::max(patch.mean[c], 0.0), g);
      const double inside = 0.01 * std::max(at_bound, 0.05);
      const double offset = solved ? patch.censored[c] * (y.at<double>(k) - at_bound) : 0.0;
      latents[i][static_cast<std::size_t>(k)] = std::log(std::max(offset, inside));
      ++k;
    }
  }
  return latents;
}

// The fitted curved values of the censored channels, record after record.
template <int Parameters>
std::vector<double> censored_values(const std::vector<PatchStatistics>& patches,
                                    const double* curve, const Latents& latents) {
  std::vector<double> values;
  for (std::size_t i = 0; i < patches.size(); ++i) {
    int k = 0;
    for (int c = 0; c < 3; ++c) {
      const std::int8_t bound = patches[i].censored[c];
      if (bound == 0) continue;
      values.push_back(LabCost<Parameters>::template curved<Parameters>(curve, patches[i].mean[c]) +
                       bound * std::exp(latents[i][static_cast<std::size_t>(k++)]));
    }
  }
  return values;
}

// A relative change of the cost below 1e-6 is a change of L*a*b* residuals far
// below what a chart measures (they are of the order of 1 unit); tighter, the
// solver spends most of its iterations on the flat valley of w and the two
// exponents, and a photograph's fit takes several times longer for nothing.
ceres::Solver::Options with_tolerance(const ceres::Solver::Options& options) {
  ceres::Solver::Options tolerant = options;
  tolerant.function_tolerance = std::max(options.function_tolerance, kFunctionTolerance);
  return tolerant;
}

// A stage that stops at the iteration limit while its cost still falls is run
// on from where it stopped (the flat valley of w and the two exponents can
// take a few hundred iterations on raw-like data), up to kMaxRuns runs in all.
// Returns the last run's summary, and in runs how many there were.
constexpr int kMaxRuns = 10;

ceres::Solver::Summary solve_stage(const ceres::Solver::Options& options, ceres::Problem& problem,
                                   int& runs) {
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  runs = 1;
  while (runs < kMaxRuns && summary.termination_type == ceres::NO_CONVERGENCE &&
         summary.final_cost < summary.initial_cost) {
    ceres::Solve(options, &problem, &summary);
    ++runs;
  }
  return summary;
}

std::string runs_note(int runs) {
  return runs > 1 ? "(the last of " + std::to_string(runs) +
                        " runs, each from where the one "
                        "before stopped at its iteration limit)\n"
                  : std::string();
}

// The matrix of linear camera values, last: least squares in linear sRGB on
// the measured records, each row scaled by its reliability (at most 1), the
// references normalised to the reference exposure. Off the chart it predicts
// colours better than the CIELAB fit, which follows the 24 references' own
// errors more closely (bench/command_path.py, twelve cameras under D65, A and
// FL11: the mean CIEDE2000 of linear raw data falls from 1.136 to 1.001 times
// RP2's). Values through a fitted curve keep the CIELAB matrix: there least
// squares gained 8% on raw-like and 10% on JPEG-like data
// (bench/residual_space.py) but raised leave-one-out on the real photographs
// from 3.57 to 4.11. A row whose least squares sum below kMinRowSum, which would make
// the grey response fall (the Foveon sensor's green row under D65 and FL11),
// is the least squares with its sum held at kMinRowSum: off the chart that
// predicts better than the CIELAB matrix there. The CIELAB matrix stays when
// fewer than kMinLeastSquaresRecords records are measured (the cross terms
// would only interpolate them) or when a solution is not finite.
constexpr int kMinLeastSquaresRecords = 12;

void least_squares_matrix(const std::vector<PatchStatistics>& patches, double reference,
                          std::array<double, kMatrixEntries>& matrix) {
  const std::vector<PatchStatistics> measured = measured_only(patches);
  const int n = static_cast<int>(measured.size());
  if (n < kMinLeastSquaresRecords) return;
  cv::Mat a(n, 6, CV_64F);
  cv::Mat b(n, 3, CV_64F);
  for (int i = 0; i < n; ++i) {
    const PatchStatistics& patch = measured[static_cast<std::size_t>(i)];
    const double row = patch.reliability < 1.0 ? patch.reliability : 1.0;
    // At or below 0 a linear value counts as 0, as the identity curve applies it.
    const double y[3] = {std::max(patch.mean[0], 0.0), std::max(patch.mean[1], 0.0),
                         std::max(patch.mean[2], 0.0)};
    const std::array<double, 6> terms = root_terms(y);
    for (int k = 0; k < 6; ++k) a.at<double>(i, k) = row * terms[static_cast<std::size_t>(k)];
    const std::array<double, 3> target = lab_to_linear_srgb(patch.reference_lab.val);
    for (int c = 0; c < 3; ++c) b.at<double>(i, c) = row * target[c] * patch.exposure / reference;
  }
  cv::Mat x;
  if (!cv::solve(a, b, x, cv::DECOMP_SVD) || !cv::checkRange(x)) return;
  // A row summing below kMinRowSum is solved again with its sum held at
  // kMinRowSum (the normal equations bordered by the constraint).
  cv::Mat bordered = cv::Mat::zeros(7, 7, CV_64F);
  cv::Mat(a.t() * a).copyTo(bordered(cv::Rect(0, 0, 6, 6)));
  bordered(cv::Rect(6, 0, 1, 6)).setTo(1.0);
  bordered(cv::Rect(0, 6, 6, 1)).setTo(1.0);
  for (int r = 0; r < 3; ++r) {
    if (cv::sum(x.col(r))[0] >= kMinRowSum) continue;
    cv::Mat rhs = cv::Mat::zeros(7, 1, CV_64F);
    cv::Mat(a.t() * b.col(r)).copyTo(rhs.rowRange(0, 6));
    rhs.at<double>(6) = kMinRowSum;
    cv::Mat held;
    if (!cv::solve(bordered, rhs, held, cv::DECOMP_SVD) || !cv::checkRange(held)) return;
    held.rowRange(0, 6).copyTo(x.col(r));
  }
  std::array<double, kMatrixEntries> solved{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 6; ++k) solved[static_cast<std::size_t>(6 * r + k)] = x.at<double>(k, r);
    // Rounding may leave a held sum a hair below kMinRowSum: still rising.
    if (!(cv::sum(x.col(r))[0] > 0.0)) return;
  }
  matrix = solved;
}

// The tone curve of a checked record, with its continuation above the domain.
class TwoPowerCurve {
 public:
  explicit TwoPowerCurve(const CalibrationRecord& record)
      : g1_(record.parameters[0]),
        g2_(record.parameters[1]),
        w_(record.parameters[2]),
        hi_(record.tone_curve_domain[1]) {
    if (std::isfinite(hi_) && hi_ > 0.0) {
      const double a = w_ * std::pow(hi_, g1_);
      const double b = (1.0 - w_) * std::pow(hi_, g2_);
      at_hi_ = a + b;
      slope_ = at_hi_ > 0.0 ? std::clamp((g1_ * a + g2_ * b) / at_hi_, kMinSlope, kMaxSlope) : 1.0;
    } else {
      hi_ = HUGE_VAL;
    }
  }

  double operator()(double x) const {
    if (!(x > 0.0)) return x == x ? 0.0 : x;  // NaN stays NaN
    if (x > hi_) return at_hi_ * std::pow(x / hi_, slope_);
    return w_ * std::pow(x, g1_) + (1.0 - w_) * std::pow(x, g2_);
  }

 private:
  double g1_, g2_, w_, hi_;
  double at_hi_ = 0.0;
  double slope_ = 1.0;
};

// A checked record's curve and its 3x6 matrix.
class Prepared final : public PreparedModel {
 public:
  explicit Prepared(const CalibrationRecord& record)
      : curve_(record),
        matrix_(record.parameters.begin() + kCurveParameters, record.parameters.end()) {}

  void curve(const double* in, double* out, std::size_t n) const override {
    for (std::size_t i = 0; i < n; ++i) out[i] = curve_(in[i]);
  }

  void mix(const double* curved, double* out, std::size_t count) const override {
    mix_all(root_polynomial_mix, matrix_.data(), curved, out, count);
  }

 private:
  TwoPowerCurve curve_;
  std::vector<double> matrix_;
};

// The curve's prior and, with a matrix, the pull of its cross terms.
template <int Parameters>
void add_pulls(double* curve, double g0, double* matrix, double cross_weight,
               ceres::Problem& problem) {
  constexpr int residuals = CurvePrior<Parameters>::kResiduals;
  problem.AddResidualBlock(
      new ceres::AutoDiffCostFunction<CurvePrior<Parameters>, residuals, Parameters>(
          new CurvePrior<Parameters>{std::log(g0)}),
      nullptr, curve);
  if (matrix != nullptr) {
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CrossTermPull, 9, kMatrixEntries>(
                                 new CrossTermPull{cross_weight}),
                             nullptr, matrix);
  }
}

void store(double g1, double g2, double w, const std::array<double, kMatrixEntries>& matrix,
           CalibrationRecord& record) {
  record.parameters = {g1, g2, w};
  record.parameters.insert(record.parameters.end(), matrix.begin(), matrix.end());
}

// Linear camera values: the identity curve (a single power held at 1) and the
// matrix from the least-squares 3x3.
ceres::Solver::Summary fit_linear(const std::vector<PatchStatistics>& patches, double reference,
                                  const ceres::Solver::Options& options,
                                  CalibrationRecord& record) {
  std::array<double, kMatrixEntries> matrix =
      initial_matrix(measured_only(patches), reference, 1.0);
  Latents latents = initial_latents(patches, reference, 1.0, matrix);
  double identity[1] = {0.0};
  ceres::Problem problem;
  add_colour_blocks<1>(patches, reference, identity, matrix.data(), latents, problem);
  problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CrossTermPull, 9, kMatrixEntries>(
                               new CrossTermPull{kLinearCrossTermPull}),
                           nullptr, matrix.data());
  add_grey_rise(matrix.data(), problem);
  problem.SetParameterBlockConstant(identity);
  int runs = 0;
  const ceres::Solver::Summary summary = solve_stage(with_tolerance(options), problem, runs);
  record.fit_report = runs_note(runs);
  if (summary.IsSolutionUsable()) least_squares_matrix(patches, reference, matrix);
  store(1.0, 1.0, 1.0, matrix, record);
  record.censored_values = censored_values<1>(patches, identity, latents);
  return summary;
}

class RootPolynomialModel final : public ModelKind {
 public:
  const char* name() const override { return "root-polynomial"; }
  int parameter_count() const override { return kCurveParameters + kMatrixEntries; }

  bool takes_linear() const override { return true; }
  bool takes_censored() const override { return true; }

  ceres::Solver::Summary fit(const std::vector<PatchStatistics>& patches, double reference,
                             const ceres::Solver::Options& options,
                             CalibrationRecord& record) const override {
    if (record.linear) return fit_linear(patches, reference, options, record);
    const std::vector<PatchStatistics> measured = measured_only(patches);
    const double g0 = initial_exponent(measured, reference);
    std::array<double, kMatrixEntries> matrix = initial_matrix(measured, reference, g0);
    Latents latents = initial_latents(patches, reference, g0, matrix);

    // Stage 1: a single power, the cross terms pulled toward a plain 3x3. Its
    // report stays in the record: a failure here is the fit's failure.
    double single[1] = {std::log(g0)};
    {
      ceres::Problem problem;
      add_colour_blocks<1>(patches, reference, single, matrix.data(), latents, problem);
      add_pulls<1>(single, g0, matrix.data(), kCrossTermPull, problem);
      add_grey_rise(matrix.data(), problem);
      ceres::Solver::Options quiet = with_tolerance(options);
      quiet.minimizer_progress_to_stdout = false;
      quiet.logging_type = ceres::SILENT;
      int runs = 0;
      const ceres::Solver::Summary summary = solve_stage(quiet, problem, runs);
      if (!summary.IsSolutionUsable()) {
        record.fit_report =
            runs_note(runs) + "\nStage 1, a single power, failed (above); no second stage.\n";
        store(std::exp(single[0]), std::exp(single[0]), 1.0, matrix, record);
        record.censored_values = censored_values<1>(patches, single, latents);
        return summary;
      }
      record.fit_report = "\nStage 1, a single power:\n" + summary.FullReport() + runs_note(runs);
    }

    // Stage 2: two powers split a little from the single one; starting far
    // from it the solver crawls along the flat direction of w.
    double curve[3] = {single[0], std::log(1.1), 0.0};
    ceres::Problem problem;
    add_colour_blocks<3>(patches, reference, curve, matrix.data(), latents, problem);
    add_pulls<3>(curve, g0, nullptr, 0.0, problem);
    add_grey_rise(matrix.data(), problem);
    int runs = 0;
    const ceres::Solver::Summary summary = solve_stage(with_tolerance(options), problem, runs);
    record.fit_report = runs_note(runs) + record.fit_report;
    store(std::exp(curve[0] - curve[1]), std::exp(curve[0] + curve[1]),
          1.0 / (1.0 + std::exp(-curve[2])), matrix, record);
    record.censored_values = censored_values<3>(patches, curve, latents);
    return summary;
  }

  void check(const CalibrationRecord& record) const override {
    const std::vector<double>& p = record.parameters;
    if (p.size() != kCurveParameters + kMatrixEntries) {
      throw std::runtime_error("Calibration holds " + std::to_string(p.size()) +
                               " root-polynomial parameters; the model needs 21.");
    }
    require_finite(p);
    if (!(p[0] > 0.0 && p[1] > 0.0 && p[2] >= 0.0 && p[2] <= 1.0)) {
      throw std::runtime_error(
          "Calibration tone_curve needs positive exponents and a weight within [0, 1].");
    }
    require_domain(record);
  }

  std::unique_ptr<const PreparedModel> prepare(const CalibrationRecord& record) const override {
    return std::make_unique<Prepared>(record);
  }

  std::vector<ParameterBlock> parameters(const CalibrationRecord& record) const override {
    const std::vector<double>& p = record.parameters;
    return {{"tone_curve", {kCurveParameters}, {p.begin(), p.begin() + kCurveParameters}},
            domain_block(record),
            {"rp_matrix", {3, 6}, {p.begin() + kCurveParameters, p.end()}}};
  }

  void write(const CalibrationRecord& record, cv::FileStorage& fs) const override {
    fs << "tone_curve"
       << "[:";
    fs.writeRaw("d", record.parameters.data(), kCurveParameters * sizeof(double));
    fs << "]";
    fs << "rp_matrix"
       << cv::Mat(3, 6, CV_64F, const_cast<double*>(record.parameters.data() + kCurveParameters));
    // Only when set, so that every other calibration is written as before.
    if (record.linear) fs << "linear" << 1;
  }

  void read(const cv::FileNode& root, const std::string& path,
            CalibrationRecord& record) const override {
    // Anything else than three numbers and a 3x6 double matrix leaves the
    // parameters short, for check to refuse.
    require_numbers(root, "tone_curve", path);
    const cv::FileNode curve = root["tone_curve"];
    if (!curve.isSeq() || curve.size() != kCurveParameters) return;
    for (const cv::FileNode& value : curve) {
      if (!value.isReal() && !value.isInt()) return;
      record.parameters.push_back(static_cast<double>(value));
    }
    check_matrix_node(root, "rp_matrix", path);
    require_numbers(root, "rp_matrix", path);
    cv::Mat matrix;
    cv::read(root["rp_matrix"], matrix, cv::Mat());
    if (matrix.rows != 3 || matrix.cols != 6 || matrix.type() != CV_64FC1) return;
    record.parameters.insert(record.parameters.end(), matrix.begin<double>(), matrix.end<double>());
    const cv::FileNode linear = root["linear"];
    record.linear = (linear.isInt() || linear.isReal()) && static_cast<double>(linear) != 0.0;
  }
};

}  // namespace

const ModelKind& root_polynomial_model() {
  static const RootPolynomialModel model;
  return model;
}

}  // namespace spectrova::detail
