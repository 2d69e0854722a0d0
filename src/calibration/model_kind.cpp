/*
 * Finds camera model kinds by name in a fixed registry and lists their names in registry order.
 * ModelName and Solver's static helpers rest on this lookup, so an unknown name throws as soon as
 * a ModelName is built.
 */
#include "calibration/model_kind.hpp"

#include <stdexcept>

#include "spectrova/solver.hpp"

namespace spectrova::detail {
namespace {

const std::vector<const ModelKind*>& registry() {
  // Built on first use; log-cubic comes first, so model_names puts the default first.
  static const std::vector<const ModelKind*> kinds = {&log_cubic_model(), &root_polynomial_model()};
  return kinds;
}

}  // namespace

std::vector<std::string> model_names() {
  std::vector<std::string> names;
  for (const ModelKind* kind : registry()) names.emplace_back(kind->name());
  return names;
}

const ModelKind& model_kind(const std::string& name) {
  for (const ModelKind* kind : registry()) {
    if (name == kind->name()) return *kind;
  }
  std::string known;
  // Joins the known names with ", " for the error message.
  for (const std::string& n : model_names()) known += (known.empty() ? "" : ", ") + n;
  throw std::invalid_argument("Unknown camera model: \"" + name + "\" (known: " + known + ")");
}

ParameterBlock domain_block(const CalibrationRecord& record) {
  return {"tone_curve_domain", {2}, {record.tone_curve_domain[0], record.tone_curve_domain[1]}};
}

}  // namespace spectrova::detail

namespace spectrova {

ModelName::ModelName() : name_(detail::kLogCubic) {}
ModelName::ModelName(const std::string& name) : name_(detail::model_kind(name).name()) {}
ModelName::ModelName(const char* name) : ModelName(std::string(name)) {}

std::vector<std::string> Solver::model_names() { return detail::model_names(); }

int Solver::minimum_patch_count(const ModelName& model) {
  // Rounds parameter_count / 3 up, three observations per patch: 13 parameters give (13 + 2) / 3 =
  // 5 patches.
  return (detail::model_kind(model).parameter_count() + 2) / 3;
}

}  // namespace spectrova
