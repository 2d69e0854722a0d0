// The kinds of camera model a calibration can hold, as one small interface:
// how a kind is fitted, checked before use, applied to an image and kept in a
// calibration file. A Solver holds a record naming its kind; infer, save and
// load go through the kind, so the LUT exporters never learn which it is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <ceres/ceres.h>
#include <opencv2/core.hpp>

#include "calibration/calibration_record.hpp"
#include "spectrova/records.hpp"

namespace spectrova::detail {

class ModelKind {
 public:
  virtual ~ModelKind() = default;

  // The name under which the file's "model" key and SolveOptions::model know it.
  virtual const char* name() const = 0;

  // How many numbers a fit determines; each patch gives three observations.
  virtual int parameter_count() const = 0;

  // Whether fit honours record.linear (camera values known to be linear).
  virtual bool takes_linear() const { return false; }

  // Fits the kind's parameters into record to the patches, each normalised to
  // reference_exposure, and returns the solver's summary. A kind that fits in
  // stages may leave the earlier stages' reports in record.fit_report.
  virtual ceres::Solver::Summary fit(const std::vector<PatchStatistics>& patches,
                                     double reference_exposure,
                                     const ceres::Solver::Options& options,
                                     CalibrationRecord& record) const = 0;

  // Throws std::runtime_error unless record holds parameters this kind can use.
  virtual void check(const CalibrationRecord& record) const = 0;

  // The model applied to every pixel of a non-empty CV_64FC3 image, for a
  // record that passed check.
  virtual cv::Mat infer(const CalibrationRecord& record, const cv::Mat& image) const = 0;

  // The same model in its two steps, for images with few distinct values
  // (integer images): every kind is one tone curve shared by the channels,
  // then a fixed function of a pixel's three curved values. tone_curve maps n
  // channel values, mix count curved RGB triples (3 * count values each way).
  virtual void tone_curve(const CalibrationRecord& record, const double* in, double* out,
                          std::size_t n) const = 0;
  virtual void mix(const CalibrationRecord& record, const double* curved, double* out,
                   std::size_t count) const = 0;

  // Writes and reads the kind's own keys of the calibration file.
  virtual void write(const CalibrationRecord& record, cv::FileStorage& fs) const = 0;
  // read throws std::runtime_error for a key whose content cannot be taken in
  // (naming path); it leaves a missing key empty, for check to refuse.
  virtual void read(const cv::FileNode& root, const std::string& path,
                    CalibrationRecord& record) const = 0;
};

// The name of the model that files without a "model" key hold.
inline const std::string kLogCubic = "log-cubic";

// The kind of the given name; std::invalid_argument "Unknown camera model: "
// followed by the name and the known names otherwise.
const ModelKind& model_kind(const std::string& name);

// Every kind's name, the default first.
std::vector<std::string> model_names();

const ModelKind& log_cubic_model();
const ModelKind& root_polynomial_model();

}  // namespace spectrova::detail
