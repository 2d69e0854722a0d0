// The kinds of camera model a calibration can hold, as one small interface:
// how a kind is fitted, checked before use, its tone curve and mix, its
// parameters by name and its keys in a calibration file. A Solver holds a
// record naming its kind; infer, infer_levels, save and load go through the
// kind, and the LUT exporters sample infer, so none of them learns which it
// is. A new kind is one source file defining it and one line in the registry
// (model_kind.cpp).
#pragma once

#include <ceres/ceres.h>

#include <cstddef>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration/calibration_record.hpp"
#include "spectrova/records.hpp"
#include "spectrova/solver.hpp"

namespace spectrova::detail {

// One calibration's model, ready to evaluate: every kind is one tone curve
// shared by the three channels, then a fixed function of a pixel's three
// curved values (its mix). Made once per call from a checked record (see
// ModelKind::prepare); both steps are safe to call from many threads.
class PreparedModel {
 public:
  virtual ~PreparedModel() = default;

  // The tone curve of n channel values; in and out may be the same array.
  virtual void curve(const double* in, double* out, std::size_t n) const = 0;

  // The mix of count curved RGB triples (3 * count values each way), through
  // the kind's vectorised kernel. A triple's result does not depend on its
  // place in the array.
  virtual void mix(const double* curved, double* out, std::size_t count) const = 0;
};

class ModelKind {
 public:
  virtual ~ModelKind() = default;

  // The name under which the file's "model" key and SolveOptions::model know it.
  virtual const char* name() const = 0;

  // How many numbers a fit determines; each patch gives three observations,
  // so a fit needs at least (parameter_count + 2) / 3 patches.
  virtual int parameter_count() const = 0;

  // Whether fit honours record.linear (camera values known to be linear).
  virtual bool takes_linear() const { return false; }

  // Whether fit takes records with censored channels (records.hpp); a kind
  // that does not is fitted to the measured records alone.
  virtual bool takes_censored() const { return false; }

  // Fits the kind's parameters into record to the patches, each normalised to
  // reference_exposure, and returns the solver's summary. A kind that fits in
  // stages may leave the earlier stages' reports in record.fit_report.
  virtual ceres::Solver::Summary fit(const std::vector<PatchStatistics>& patches,
                                     double reference_exposure,
                                     const ceres::Solver::Options& options,
                                     CalibrationRecord& record) const = 0;

  // Throws std::runtime_error unless record holds parameters this kind can use.
  virtual void check(const CalibrationRecord& record) const = 0;

  // The model of a record that passed check, for evaluate (model_evaluation.hpp).
  virtual std::unique_ptr<const PreparedModel> prepare(const CalibrationRecord& record) const = 0;

  // The record's parameter blocks by name (Solver::parameters), for a record
  // that passed check.
  virtual std::vector<ParameterBlock> parameters(const CalibrationRecord& record) const = 0;

  // Writes and reads the kind's own keys of the calibration file.
  virtual void write(const CalibrationRecord& record, cv::FileStorage& fs) const = 0;
  // read throws std::runtime_error for a key whose content cannot be taken in
  // (naming path); it leaves a missing key empty, for check to refuse.
  virtual void read(const cv::FileNode& root, const std::string& path,
                    CalibrationRecord& record) const = 0;
};

// The tone curve's domain as a block named "tone_curve_domain", shared by every kind.
ParameterBlock domain_block(const CalibrationRecord& record);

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
