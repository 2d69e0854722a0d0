// Solver: one fitted camera calibration (camera_model.hpp: both models' maths).
//
// solve() fits SolveOptions::model; for log-cubic, its default, the four tone-curve
// coefficients and the 3x3 colour matrix to measured chart patches by robust
// non-linear least squares (Ceres, Levenberg-Marquardt, dense QR, one thread):
//
//   minimise  1/2 sum_patches  rho_i(|| w_i W_i (M y(x_i) / (e_i / E) - t_i) ||^2)
//           + 1/2 sum_neutral  0.1 r_i^2 (|| (P_0 - P_1, P_1 - P_2) ||^2)
//
// where y is the tone curve, W_i the whitening matrix of the patch covariance,
// t_i the reference colour in linear sRGB, w_i its target weight, e_i the
// patch exposure, E the mean exposure of all patches, rho_i the Huber loss
// (parameter 3) scaled by reliability^2 below a reliability of 1, and the
// neutral patches those whose reference chroma sqrt(a*^2 + b*^2) is at most
// 2.5. The matrix diagonal is bounded to [0.1, 3], the other entries to
// [-1.5, 1.5]. The fit keeps the range of channel values it saw, over which
// the tone curve is the fitted cubic and beyond which it is a power law (see
// camera_model.hpp). A fit prints the solver's progress and full
// report to standard output unless SolveOptions::verbose is false; the report
// stays available from get_fit_report either way.
//
// Records with a censored channel (PatchStatistics::censored: clipped or
// crushed, the mean there only a bound) are fitted by the root-polynomial
// model with that channel's value an unknown within its bound (camera_model.hpp);
// the log-cubic model leaves them out. They do not count toward
// minimum_patch_count, and the tone curve's domain is that of measured
// channels.
//
//   spectrova::Solver solver;
//   solver.solve(spectrova::detect(photo));   // fit
//   cv::Mat calibrated = solver.infer(rgb64);  // apply to a CV_64FC3 RGB image
//   cv::Mat fast = solver.infer_levels(rgb8);  // or to 8/16-bit RGB, as float
//   solver.save("camera.yml");                 // .yml, .xml, .json, optionally .gz
//
// Errors:
//   solve   std::invalid_argument "Patch statistics vector is empty.",
//           "A " + model + " fit needs at least N patches; got K." (see
//           minimum_patch_count; K counts the measured records, and C more with
//           a censored channel end it in "got K (and C with a censored
//           channel)."), "A patch's exposure is not a finite number above 0.",
//           "A patch's reference_lab holds a non-finite value.",
//           "A patch's mean holds a non-finite value.", "Unknown camera model: ...",
//           "The log-cubic model cannot take linear input; use root-polynomial."
//   infer   std::runtime_error "No calibration loaded.",
//           std::invalid_argument "Input image is empty." / "Image must be CV_64FC3." /
//           "A value of the image is too large for the calibration: its result is not
//           finite." (a finite input whose result would be infinite or NaN),
//           (infer_levels: "Image must be CV_8UC3 or CV_16UC3.")
//   get_*, parameters  std::runtime_error "No calibration loaded."; get_luma_params and
//           get_ccm also "The " + model + " model has no luma_params." (or color_matrix)
//   save    std::runtime_error "No calibration to save.",
//           "Not a regular file: " + path (an existing target that is a folder,
//           device, FIFO, or a link to one of those or to nothing),
//           "Failed to open file for writing: " + path, "Failed while writing file: " + path
//           (a write, compression, flush or close that failed or came up short)
//   load    std::runtime_error "Cannot open: " + path, "Not a regular file: " + path
//           (a folder, a FIFO, a device such as /dev/zero: refused before it is
//           opened), "Malformed " + key + " in " +
//           path + ": its size does not match its data." (refused before OpenCV
//           would allocate the declared size), or "Cannot read " + path +
//           " as a calibration: " + one of
//             the storage layer's reason, for a damaged document;
//             "it holds more than 64 MB." / "it holds more than 64 MB once
//             decompressed." (no more than that is read or inflated);
//             "Unknown camera model: ..." (see SolveOptions::model);
//             key + " holds a value that is not a number." /
//             "final_error is not a number." / "reference_exposure is not a number.";
//             "tone_curve_domain is not two numbers." /
//             "tone_curve_domain is not an interval lo <= hi.";
//             "Calibration has N luma_params; the model needs 4.",
//             "Calibration color_matrix is not a 3x3 CV_64F matrix.",
//             "Calibration holds N root-polynomial parameters; the model needs 21.",
//             "Calibration tone_curve needs positive exponents and a weight within [0, 1].",
//             "Calibration holds a non-finite value." (the parameters themselves);
//             "white_balance is not \"as-shot\" or \"chart\"." /
//             "white_balance_multipliers is not three numbers above 0.";
//             "its model gives a non-finite value." / "its response to grey is not
//             increasing." (the model evaluated on a grey ramp of 256 steps over
//             [0, 1] with the ends of the fitted domain, and on every corner of
//             the unit cube and of the domain: each channel of a grey must grow
//             brighter, and every value be finite).
//           A failed load leaves the calibration as it was. Fits made by solve
//           are not checked this way: judging a fit is the caller's.
//   save, load  std::invalid_argument "Path contains a NUL character."
//
// A failed save never leaves a truncated calibration file behind: the file is
// written beside the target, flushed to the disk and renamed over it once
// complete. A symbolic link to a regular file stays a link to the new file.
//
// Threads: a Solver's calibration is immutable and shared. solve and load put
// a new one in place atomically; every other call takes the one held when it
// starts and reads only that one to its end, so calls from many threads,
// solve and load among them, never see a calibration freed or half replaced.
#pragma once

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "spectrova/camera_model.hpp"
#include "spectrova/export.hpp"
#include "spectrova/records.hpp"

namespace spectrova {

struct CalibrationRecord;

struct SolveOptions {
  // Print the solver's per-iteration progress and its full report to standard output.
  bool verbose = true;
  // The camera model to fit: "log-cubic" or "root-polynomial" (both in
  // camera_model.hpp); Solver::model_names() lists them. A root-polynomial
  // calibration's file adds "model", "tone_curve" (g1, g2, w) and "rp_matrix"
  // (3x6) after the common keys, and has no luma_params or color_matrix.
  ModelName model = "log-cubic";
  // The camera values are linear (a raw file developed without a tone curve):
  // the root-polynomial model then keeps its tone curve the identity and fits
  // only its matrix, pulled toward a plain 3x3 where the chart does not
  // support the cross terms, then (from 12 measured records) fitted again by
  // least squares in linear sRGB. Its file adds "linear" (1) after "rp_matrix". The
  // log-cubic model has no such fit: solve refuses it with
  // std::invalid_argument "The log-cubic model cannot take linear input; use root-polynomial."
  bool linear = false;
};

// How the camera values of a raw calibration were white-balanced, as raw
// developers do before an input profile: each raw channel c is multiplied by
// multipliers[c] (red, green, blue; green is 1) before the fit, and before the
// calibration is applied. The rule says where a shot's multipliers come from:
//   "as-shot"  each raw file's own as-shot multipliers (the camera's white
//              balance, what raw developers apply by default);
//   "chart"    the recorded multipliers, which made the chart's neutral patches
//              neutral, for every shot (one light, fixed white balance).
// A calibration that records no white balance (rule empty: not fitted on raw
// files, or a file without the keys) is applied to raw files without one.
struct WhiteBalance {
  std::string rule;
  std::array<double, 3> multipliers{1.0, 1.0, 1.0};
};

// The white-balance rules, as the calibration file names them.
SPECTROVA_API const std::vector<std::string>& white_balance_rules();

class SPECTROVA_API Solver {
 public:
  Solver();
  // A copy shares the calibration, which is immutable: it is cheap, and
  // nothing done to either Solver afterwards changes the other.
  Solver(const Solver& other);
  // A Solver holding a calibration another one handed out (calibration()).
  explicit Solver(std::shared_ptr<const CalibrationRecord> calibration);
  Solver& operator=(const Solver& other);
  Solver(Solver&& other) noexcept;
  Solver& operator=(Solver&& other) noexcept;
  ~Solver();

  // Fits the model to the patches, replacing any calibration held before.
  void solve(const std::vector<PatchStatistics>& patches, const SolveOptions& options = {});

  // Applies the calibration to every pixel of a CV_64FC3 RGB image (a region of
  // a larger matrix is fine) and returns a new CV_64FC3 image. No exposure
  // factor, no clipping. A finite image whose result would not be (a value so
  // far beyond the fit's range that the tone curve overflows) is refused.
  cv::Mat infer(const cv::Mat& image) const;

  // The same calibration applied to a CV_8UC3 or CV_16UC3 RGB image whose
  // values v stand for v / 255 or v / 65535, returned as CV_32FC3. Exact and
  // fast: the tone curve is evaluated once per level (256 or 65536 of them),
  // then per pixel only the model's function of the three curved values.
  // Agrees with infer of the scaled image to float precision. Strips of rows
  // run on OpenCV's parallel_for_ (cv::setNumThreads bounds it).
  cv::Mat infer_levels(const cv::Mat& image) const;

  // A deep copy of the 3x3 CV_64F colour matrix. Log-cubic only, as is
  // get_luma_params: the root-polynomial model has neither (see parameters).
  cv::Mat get_ccm() const;
  std::vector<double> get_luma_params() const;
  // Every parameter block of the calibration by name, whatever its model,
  // under the names of its file's keys:
  //   log-cubic        "luma_params" {4}, "color_matrix" {3, 3}, "tone_curve_domain" {2}
  //   root-polynomial  "tone_curve" {3} (g1, g2, w), "tone_curve_domain" {2},
  //                    "rp_matrix" {3, 6}
  // An unbounded domain is {-inf, +inf}.
  std::vector<ParameterBlock> parameters() const;
  // The kind of camera model the calibration holds ("log-cubic" for a file
  // without a "model" key).
  std::string get_model() const;
  // The names of the camera models solve can fit, the default first.
  static std::vector<std::string> model_names();
  // The fewest patches solve fits the model to: each gives three observations,
  // and a fit needs at least as many as the model has parameters (log-cubic
  // 13, so 5 patches; root-polynomial 21, so 7). Throws std::invalid_argument
  // "Unknown camera model: ..." for a name model_names does not list.
  static int minimum_patch_count(const ModelName& model);
  double get_reference_exposure() const;
  // The solver's final cost.
  double get_final_error() const;
  // The smallest and largest channel value the fit saw; (-inf, +inf) for a
  // calibration file that does not keep it.
  std::pair<double, double> get_tone_curve_domain() const;
  // The solver's full report of the fit; empty for a loaded calibration.
  std::string get_fit_report() const;
  // How the fitted camera values were white-balanced (WhiteBalance); an empty
  // rule when the calibration records none.
  WhiteBalance get_white_balance() const;
  // Records how the fitted camera values were white-balanced, keeping the
  // fitted model. Throws std::runtime_error "No calibration loaded.", and
  // std::invalid_argument "Unknown white-balance rule: " + rule + "." (neither
  // empty nor one of white_balance_rules()) or "White-balance multipliers must
  // be finite and above 0.".
  void set_white_balance(const WhiteBalance& white_balance);

  // Writes the calibration file: "luma_params", "color_matrix", "final_error",
  // "reference_exposure" and, when bounded, "tone_curve_domain" (two reals), in
  // the format the file name's extension selects. A calibration that records a
  // white balance ends with "white_balance" (its rule) and
  // "white_balance_multipliers" (three reals, red, green, blue).
  void save(const std::string& path) const;
  // Reads a calibration file. Missing keys leave empty parameters, a
  // final_error and reference_exposure of 0 and an unbounded tone-curve domain.
  void load(const std::string& path);

  // The calibration held now (null when none). It never changes: solve and
  // load put a new one in place, and whoever holds this pointer keeps the old
  // one alive, so a call that takes it once reads one calibration throughout,
  // whatever other threads do to the Solver meanwhile.
  std::shared_ptr<const CalibrationRecord> calibration() const;

 private:
  void replace(std::shared_ptr<const CalibrationRecord> record);
  // Read and replaced only through std::atomic_load / std::atomic_store.
  std::shared_ptr<const CalibrationRecord> record_;
};

}  // namespace spectrova
