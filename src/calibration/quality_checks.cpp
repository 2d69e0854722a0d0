// Whether a calibration can be trusted. Every threshold comes from
// measurements on good inputs (the real photographs under tests/data/photos
// and rendered charts) and on the bad ones each check exists for; the comment
// beside it gives the figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "calibration/calibrate_steps.hpp"
#include "calibration/model_check.hpp"
#include "calibration/model_kind.hpp"

namespace spectrova::detail {
namespace {

// Held-out error of fits on random subsets of a chart (15 draws per size, mean
// CIEDE2000 on the positions left out; real hand-held and on-sheet photographs):
// with 2 to 4 chart positions the 90th percentile of that error is 11 to 46,
// with 5 to 6 still 6 to 25, from 8 positions it stays at or below 8 (medians
// 4.3 to 5.7, against 3.8 when all 24 are fitted).
constexpr std::size_t kMinPatches = 8;
// With 8 chromatic patches, adding 2 greys brings the held-out mean from 5.6 to
// 4.5 (hand-held) and 5.7 to 4.6 (on-sheet): the greys anchor white balance at
// two brightness levels, which a single grey cannot.
constexpr std::size_t kMinNeutrals = 2;

// Neutrals' measured brightness (channel mean, in [0, 1]) must fall from white
// to black. On the good photographs each grey is darker than the next lighter
// one by at least 0.075 (hand-held), 0.013 (over-exposed, its light greys
// clipping) and 0.023 (rendered at half exposure). A chart read half turned,
// as the detector does on a photograph with red and blue swapped, rises by
// 0.079 to 0.373. The tolerance only absorbs noise between nearly equal greys.
constexpr double kNeutralRiseTolerance = 0.01;

// A patch counts as chromatic for the hue check when its reference chroma is at
// least this: the chart's strongly coloured patches, whose hue survives any
// sensible camera and white balance.
constexpr double kHueChroma = 25.0;
// Below this many such patches hue says little: a rendered chart over-exposed
// until only blue, cyan and black were left (3 patches) read as swapped.
// A full chart has 16.
constexpr std::size_t kMinHuePatches = 6;
// Hue agreement is the mean cosine between measured and reference hue angles
// over those patches. Good photographs (5 real, 4 rendered): 0.97 to 1.00 as
// given, 0.41 to 0.46 with red and blue swapped; the same photographs with
// their channels swapped give exactly the reverse. Red and blue are taken as
// swapped when the swapped reading agrees better by this margin.
constexpr double kHueSwapMargin = 0.2;

// Channel spread of a patch: (max - min) / max of its mean RGB. Over the
// chromatic patches, the median is 0.50 to 0.77 on the good photographs (real
// and rendered), 0 on a grey photograph read as colour, 0.064 on a real one
// desaturated to a tenth and 0.21 desaturated to a third (whose hues still
// agree at 0.99 and which still fits).
constexpr double kMinChannelSpread = 0.1;

// After the joint fit, each photograph's greys match the reference greys up to
// a factor. Rendered exposure series with the right exposures: factors within
// 1.001 of each other. Pair 0.5/1.0 given swapped: 3.97; one value omitted
// (given 1.0 for 0.5, 0.7, 0.8): 1.61, 1.36, 1.23 (leave-one-out mean 6.3,
// 3.6, 2.3); middle of 0.5/0.7/1.0 given as 1.0: 1.43. The limit leaves room
// for real shutter and aperture steps, which miss their nominal values by up
// to about a tenth.
constexpr double kMaxExposureDisagreement = 1.3;

// Mean leave-one-out CIEDE2000 above which the calibration's predictions are
// not trusted. With the default root-polynomial model: good real photographs
// 2.8 to 3.7 (3.7 to 3.9 with the log-cubic model), rendered ones 0.3 to 1.1;
// the real over-exposed chart (white and light patches clipped) 5.7; a printed
// card whose colours are not the reference's 6.2; a rendered pair with one
// exposure omitted 6.3 (log-cubic); exposures swapped 11.6; channels swapped
// 31 to 40. A mean of 5 is a third above the worst good real calibration and
// below every broken one measured.
constexpr double kMaxLeaveOneOutMean = 5.0;

constexpr int kTrendSteps = 256;  // grey levels at which the tone curve is checked

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string count(std::size_t number, const std::string& noun) {
  return std::to_string(number) + " " + noun + (number == 1 ? "" : "es");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double chroma(const cv::Vec3d& lab) { return std::hypot(lab[1], lab[2]); }

double mean_of(const cv::Vec3d& v) { return (v[0] + v[1] + v[2]) / 3.0; }

// Opponent hue angle of an RGB triple, in radians.
double opponent_hue(const cv::Vec3d& rgb) {
  return std::atan2(std::sqrt(3.0) * (rgb[1] - rgb[2]), 2.0 * rgb[0] - rgb[1] - rgb[2]);
}

// Median over the chromatic patches of (max - min) / max of the measured RGB:
// near 0 when the photograph carries no colour.
std::optional<double> channel_spread(const std::vector<PatchStatistics>& records) {
  std::vector<double> spreads;
  for (const PatchStatistics& p : records) {
    const double high = std::max({p.mean[0], p.mean[1], p.mean[2]});
    const double low = std::min({p.mean[0], p.mean[1], p.mean[2]});
    if (!is_neutral(p.reference_lab) && high > 0.0) spreads.push_back((high - low) / high);
  }
  if (spreads.empty()) return std::nullopt;
  return median(spreads);
}

// Mean cosine between measured and reference hues over the strongly coloured
// references; the measured colours are balanced by the mean of the greys
// first, so that the illuminant does not turn hues.
std::optional<double> hue_agreement_of(const std::vector<cv::Vec3d>& means,
                                       const std::vector<cv::Vec3d>& references) {
  cv::Vec3d balance(0.0, 0.0, 0.0);
  int greys = 0;
  for (std::size_t i = 0; i < means.size(); ++i) {
    if (chroma(references[i]) <= kNeutralChroma) {
      balance += means[i];
      ++greys;
    }
  }
  balance = greys ? balance / greys : cv::Vec3d(1.0, 1.0, 1.0);
  for (int c = 0; c < 3; ++c) {
    if (!(balance[c] > 0.0)) balance[c] = 1.0;
  }
  double sum = 0.0;
  int chromatic = 0;
  for (std::size_t i = 0; i < means.size(); ++i) {
    if (chroma(references[i]) < kHueChroma) continue;
    cv::Vec3d target = lab_to_linear_srgb(references[i]);
    for (int c = 0; c < 3; ++c) target[c] = std::max(target[c], 0.0);
    const cv::Vec3d balanced(means[i][0] / balance[0], means[i][1] / balance[1],
                             means[i][2] / balance[2]);
    sum += std::cos(opponent_hue(balanced) - opponent_hue(target));
    ++chromatic;
  }
  if (!chromatic) return std::nullopt;
  return sum / chromatic;
}

// How well the measured hues match the references' with the channels as
// given and with red and blue swapped: {given, swapped}. A detector reading a
// swapped photograph may also turn the chart half round, so each reading
// takes the better of the two orientations.
std::optional<std::array<double, 2>> hue_agreement(const std::vector<PatchStatistics>& records,
                                                   const std::vector<cv::Vec3d>& table) {
  std::size_t strong = 0;
  for (const PatchStatistics& p : records) strong += chroma(p.reference_lab) >= kHueChroma;
  if (strong < kMinHuePatches) return std::nullopt;
  const int positions = static_cast<int>(table.size());
  std::vector<cv::Vec3d> given;
  std::vector<cv::Vec3d> swapped;
  std::vector<cv::Vec3d> as_is;
  std::vector<cv::Vec3d> turned;
  for (const PatchStatistics& p : records) {
    given.push_back(p.mean);
    swapped.emplace_back(p.mean[2], p.mean[1], p.mean[0]);
    as_is.push_back(p.reference_lab);
    const int opposite = positions - 1 - p.chart_index;
    if (opposite < 0 || opposite >= positions) return std::nullopt;
    turned.push_back(table[static_cast<std::size_t>(opposite)]);
  }
  std::array<double, 2> readings{};
  const std::vector<cv::Vec3d>* channels[2] = {&given, &swapped};
  for (int k = 0; k < 2; ++k) {
    const std::optional<double> straight = hue_agreement_of(*channels[k], as_is);
    const std::optional<double> round = hue_agreement_of(*channels[k], turned);
    if (!straight || !round) return std::nullopt;
    readings[k] = std::max(*straight, *round);
  }
  return readings;
}

// The largest rise of measured brightness from a grey to the next darker one
// (0 when they fall as they should).
double neutral_rise(const std::vector<PatchStatistics>& records) {
  std::vector<const PatchStatistics*> greys;
  for (const PatchStatistics& p : records) {
    if (is_neutral(p.reference_lab)) greys.push_back(&p);
  }
  std::stable_sort(greys.begin(), greys.end(), [](const auto* a, const auto* b) {
    return a->reference_lab[0] > b->reference_lab[0];
  });
  double rise = 0.0;
  for (std::size_t i = 1; i < greys.size(); ++i) {
    rise = std::max(rise, mean_of(greys[i]->mean) - mean_of(greys[i - 1]->mean));
  }
  return rise;
}

std::string termination(const Solver& solver) {
  const std::string report = solver.get_fit_report();
  const std::string key = "Termination:";
  std::size_t at = report.find(key);
  while (at != std::string::npos && at != 0 && report[at - 1] != '\n') {
    at = report.find(key, at + 1);
  }
  if (at == std::string::npos) return "None";
  std::size_t start = report.find_first_not_of(" \t", at + key.size());
  if (start == std::string::npos) return "None";
  const std::size_t end = report.find_first_of(" \t\r\n", start);
  return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

cv::Vec3d infer_one(const Solver& solver, const cv::Vec3d& rgb) {
  const cv::Mat pixel(1, 1, CV_64FC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
  return solver.infer(pixel).at<cv::Vec3d>(0, 0);
}

// Per photograph, the factor by which its exposure-normalised greys miss the
// reference greys' brightness under the calibration (median over its greys);
// none for a photograph without greys.
std::optional<double> exposure_factor(const Solver& solver,
                                      const std::vector<PatchStatistics>& records) {
  std::vector<double> ratios;
  for (const PatchStatistics& p : records) {
    if (!is_neutral(p.reference_lab)) continue;
    const double predicted =
        mean_of(infer_one(solver, p.mean)) * (solver.get_reference_exposure() / p.exposure);
    const double ratio = predicted / mean_of(lab_to_linear_srgb(p.reference_lab));
    if (std::isfinite(ratio) && ratio > 0.0) ratios.push_back(ratio);
  }
  if (ratios.empty()) return std::nullopt;
  return median(ratios);
}

// Whether the calibration's luminance falls anywhere along a grey ramp from
// low to high (camera values).
bool tone_curve_falls(const Solver& solver, double low, double high) {
  cv::Mat ramp(1, kTrendSteps, CV_64FC3);
  for (int i = 0; i < kTrendSteps; ++i) {
    const double v = low + (high - low) * i / (kTrendSteps - 1);
    ramp.at<cv::Vec3d>(0, i) = cv::Vec3d(v, v, v);
  }
  const cv::Mat out = solver.infer(ramp);
  for (int i = 1; i < kTrendSteps; ++i) {
    if (luminance(out.at<cv::Vec3d>(0, i)) <= luminance(out.at<cv::Vec3d>(0, i - 1))) return true;
  }
  return false;
}

}  // namespace

std::vector<Finding> check_photograph(const std::string& name,
                                      const std::vector<PatchStatistics>& records,
                                      const std::vector<cv::Vec3d>& references) {
  const std::optional<double> spread = channel_spread(records);
  if (spread && *spread < kMinChannelSpread) {
    // Hue and the greys' order mean nothing without colour.
    return {{name, "colour",
             "not a colour photograph: its patches' channels differ by " + format("%.2f", *spread) +
                 " of their value, colour ones by " + format("%g", kMinChannelSpread) +
                 " or more"}};
  }
  const std::optional<std::array<double, 2>> agreement = hue_agreement(records, references);
  if (agreement && (*agreement)[1] > (*agreement)[0] + kHueSwapMargin) {
    // The detector then often reads the chart half turned as well: the
    // greys' order follows from the swap and is not reported apart.
    return {{name, "channel-order",
             "the measured hues match the chart's only with red and blue swapped (agreement " +
                 format("%.2f", (*agreement)[1]) + " swapped, " + format("%.2f", (*agreement)[0]) +
                 " as given): the photograph is RGB where BGR is expected, or the other way "
                 "round"}};
  }
  const double rise = neutral_rise(records);
  if (rise > kNeutralRiseTolerance) {
    return {{name, "grey-order",
             "the grey patches do not get darker from white to black (one is " +
                 format("%.3f", rise) +
                 " brighter than the lighter grey before it): wrong chart, or patches in the "
                 "wrong order"}};
  }
  return {};
}

std::vector<Finding> check_patch_count(const std::vector<PatchStatistics>& fitted) {
  std::set<int> positions;
  std::set<int> neutrals;
  for (const PatchStatistics& p : fitted) {
    positions.insert(p.chart_index);
    if (is_neutral(p.reference_lab)) neutrals.insert(p.chart_index);
  }
  std::vector<Finding> findings;
  if (positions.size() < kMinPatches) {
    findings.push_back({std::nullopt, "patch-count",
                        "only " + count(positions.size(), "chart patch") +
                            " measured; the model needs at least " + std::to_string(kMinPatches) +
                            " to predict the others"});
  }
  if (neutrals.size() < kMinNeutrals) {
    findings.push_back({std::nullopt, "grey-count",
                        "only " + count(neutrals.size(), "grey patch") +
                            " measured; the white balance needs at least " +
                            std::to_string(kMinNeutrals)});
  }
  return findings;
}

std::optional<Finding> check_fit_failed(const Solver& solver) {
  const std::string ended = termination(solver);
  bool usable = false;
  try {  // whatever the model, a calibration holding non-finite values refuses to run
    const cv::Vec3d grey = infer_one(solver, {0.5, 0.5, 0.5});
    usable = std::isfinite(grey[0]) && std::isfinite(grey[1]) && std::isfinite(grey[2]);
  } catch (const std::runtime_error&) {
  }
  if (ended == "FAILURE" || !usable) {
    return Finding{std::nullopt, "fit-failed",
                   "the fit failed (solver termination " + ended +
                       ", non-finite parameters or both; see the solver's log)"};
  }
  // A calibration that Solver::load would refuse is of no use, whatever
  // --force says: its file could not be read back.
  const std::shared_ptr<const CalibrationRecord> record = solver.calibration();
  try {
    check_response(model_kind(record->model), *record);
  } catch (const std::runtime_error& refused) {
    return Finding{std::nullopt, "fit-failed",
                   std::string("the fitted calibration cannot be used: ") + refused.what()};
  }
  return std::nullopt;
}

std::vector<Finding> check_calibration(const Solver& solver, const std::vector<std::string>& names,
                                       const std::vector<std::vector<PatchStatistics>>& fitted,
                                       std::optional<double> leave_one_out_mean) {
  std::vector<Finding> findings;
  if (!solver.calibration()->settled) {
    findings.push_back({std::nullopt, "convergence",
                        "the fit did not converge (solver termination NO_CONVERGENCE, see its "
                        "log)"});
  }
  // The greys' range of camera values, black to white: where the chart shows
  // the tone curve.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const std::vector<PatchStatistics>& records : fitted) {
    for (const PatchStatistics& p : records) {
      if (!is_neutral(p.reference_lab)) continue;
      low = std::min({low, p.mean[0], p.mean[1], p.mean[2]});
      high = std::max({high, p.mean[0], p.mean[1], p.mean[2]});
    }
  }
  if (low <= high && tone_curve_falls(solver, low, high)) {
    findings.push_back({std::nullopt, "tone-curve",
                        "the fitted tone curve is not increasing over the greys' range of "
                        "camera values, " +
                            format("%.3f", low) + " to " + format("%.3f", high)});
  }
  std::vector<std::pair<double, std::string>> factors;
  for (std::size_t i = 0; i < fitted.size(); ++i) {
    if (const std::optional<double> f = exposure_factor(solver, fitted[i])) {
      factors.emplace_back(*f, names[i]);
    }
  }
  if (factors.size() > 1) {
    const auto [dark, bright] = std::minmax_element(factors.begin(), factors.end());
    const double ratio = bright->first / dark->first;
    if (ratio > kMaxExposureDisagreement) {
      findings.push_back({bright->second, "exposure",
                          "after exposure normalisation its greys come out " +
                              format("%.2f", ratio) + " times as bright as those of " +
                              dark->second +
                              ": are the --exposure values right and in the photographs' "
                              "order?"});
    }
  }
  if (leave_one_out_mean && *leave_one_out_mean > kMaxLeaveOneOutMean) {
    findings.push_back({std::nullopt, "leave-one-out",
                        "the leave-one-out mean error is " + format("%.2f", *leave_one_out_mean) +
                            " dE2000, above " + format("%g", kMaxLeaveOneOutMean) +
                            ": the calibration does not predict colours it was not fitted to"});
  }
  return findings;
}

}  // namespace spectrova::detail
