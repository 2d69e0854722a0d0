#include "spectrova/solver.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/calibration_record.hpp"
#include "calibration/level_evaluator.hpp"
#include "calibration/model_check.hpp"
#include "calibration/model_evaluation.hpp"
#include "calibration/model_kind.hpp"
#include "common/paths.hpp"
#include "common/replace_file.hpp"
#include "common/strips.hpp"

namespace spectrova {
namespace {

using Held = std::shared_ptr<const CalibrationRecord>;

const CalibrationRecord& require(const Held& record) {
  if (!record) throw std::runtime_error("No calibration loaded.");
  return *record;
}

// The getters of the log-cubic model's own parameters.
const CalibrationRecord& require_log_cubic(const Held& record, const char* parameter) {
  const CalibrationRecord& held = require(record);
  if (held.model != detail::kLogCubic) {
    throw std::runtime_error("The " + held.model + " model has no " + parameter + ".");
  }
  return held;
}

}  // namespace

Solver::Solver() = default;
Solver::Solver(const Solver& other) : record_(other.calibration()) {}
Solver::Solver(std::shared_ptr<const CalibrationRecord> calibration)
    : record_(std::move(calibration)) {}
Solver& Solver::operator=(const Solver& other) {
  replace(other.calibration());
  return *this;
}
Solver::Solver(Solver&& other) noexcept = default;
Solver& Solver::operator=(Solver&& other) noexcept = default;
Solver::~Solver() = default;

std::shared_ptr<const CalibrationRecord> Solver::calibration() const {
  return std::atomic_load(&record_);
}

void Solver::replace(std::shared_ptr<const CalibrationRecord> record) {
  std::atomic_store(&record_, std::move(record));
}

cv::Mat Solver::infer(const cv::Mat& image) const {
  const Held held = calibration();
  const CalibrationRecord& record = require(held);
  if (image.empty()) throw std::invalid_argument("Input image is empty.");
  if (image.type() != CV_64FC3) throw std::invalid_argument("Image must be CV_64FC3.");
  const detail::ModelKind& kind = detail::model_kind(record.model);
  kind.check(record);
  cv::Mat result = detail::evaluate(*kind.prepare(record), image);
  // A power of a value such as 1e300 overflows: refuse it rather than return
  // an infinity or NaN the caller did not put in.
  if (!cv::checkRange(result) && cv::checkRange(image)) {
    throw std::invalid_argument(
        "A value of the image is too large for the calibration: its result is not finite.");
  }
  return result;
}

cv::Mat Solver::infer_levels(const cv::Mat& image) const {
  const Held held = calibration();
  require(held);
  if (image.empty()) throw std::invalid_argument("Input image is empty.");
  if (image.type() != CV_8UC3 && image.type() != CV_16UC3) {
    throw std::invalid_argument("Image must be CV_8UC3 or CV_16UC3.");
  }
  const detail::LevelEvaluator evaluate(held, image.depth());
  cv::Mat result(image.rows, image.cols, CV_32FC3);
  detail::for_each_strip(image.rows, image.cols, [&](const cv::Range& rows) {
    cv::Mat linear = result.rowRange(rows);
    evaluate(image.rowRange(rows), linear);
  });
  return result;
}

cv::Mat Solver::get_ccm() const {
  const Held held = calibration();
  const CalibrationRecord& record = require_log_cubic(held, "color_matrix");
  detail::require_finite_matrix(record.color_matrix);
  return record.color_matrix.clone();
}

std::vector<double> Solver::get_luma_params() const {
  return require_log_cubic(calibration(), "luma_params").luma_params;
}

std::vector<ParameterBlock> Solver::parameters() const {
  const Held held = calibration();
  const CalibrationRecord& record = require(held);
  const detail::ModelKind& kind = detail::model_kind(record.model);
  kind.check(record);
  return kind.parameters(record);
}

std::string Solver::get_model() const { return require(calibration()).model; }

double Solver::get_reference_exposure() const { return require(calibration()).reference_exposure; }

double Solver::get_final_error() const { return require(calibration()).final_error; }

std::pair<double, double> Solver::get_tone_curve_domain() const {
  const Held held = calibration();
  const CalibrationRecord& record = require(held);
  return {record.tone_curve_domain[0], record.tone_curve_domain[1]};
}

std::string Solver::get_fit_report() const { return require(calibration()).fit_report; }

const std::vector<std::string>& white_balance_rules() {
  static const std::vector<std::string> rules{"as-shot", "chart"};
  return rules;
}

namespace {

bool known_rule(const std::string& rule) {
  const std::vector<std::string>& rules = white_balance_rules();
  return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

bool usable_multipliers(const std::array<double, 3>& multipliers) {
  return std::all_of(multipliers.begin(), multipliers.end(),
                     [](double m) { return std::isfinite(m) && m > 0.0; });
}

}  // namespace

WhiteBalance Solver::get_white_balance() const {
  const CalibrationRecord& record = require(calibration());
  if (record.white_balance.empty()) return {};
  return {record.white_balance, record.white_balance_multipliers};
}

void Solver::set_white_balance(const WhiteBalance& white_balance) {
  const CalibrationRecord& held = require(calibration());
  if (!white_balance.rule.empty() && !known_rule(white_balance.rule)) {
    throw std::invalid_argument("Unknown white-balance rule: " + white_balance.rule + ".");
  }
  if (!usable_multipliers(white_balance.multipliers)) {
    throw std::invalid_argument("White-balance multipliers must be finite and above 0.");
  }
  // The record is shared and immutable: a copy carries the new white balance.
  auto record = std::make_shared<CalibrationRecord>(held);
  record->white_balance = white_balance.rule;
  record->white_balance_multipliers =
      white_balance.rule.empty() ? std::array<double, 3>{1.0, 1.0, 1.0} : white_balance.multipliers;
  replace(std::move(record));
}

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The document format the file name's extension selects, as the storage layer
// chooses it for a named file: ".yml"/".yaml" YAML, ".json" JSON, anything
// else XML, each optionally followed by ".gz" for gzip compression.
const char* storage_name(const std::string& path, bool& gzip) {
  gzip = ends_with(path, ".gz");
  const std::string name = gzip ? path.substr(0, path.size() - 3) : path;
  if (ends_with(name, ".yml") || ends_with(name, ".yaml")) return ".yml";
  if (ends_with(name, ".json")) return ".json";
  return ".xml";
}

}  // namespace

void Solver::save(const std::string& path) const {
  const Held held = calibration();
  if (!held) throw std::runtime_error("No calibration to save.");
  const CalibrationRecord& record = *held;
  // What load would refuse is not written: the file could not be used.
  const detail::ModelKind& kind = detail::model_kind(record.model);
  try {
    kind.check(record);
    detail::check_response(kind, record);
  } catch (const std::runtime_error& wrong) {
    throw std::runtime_error("Cannot save " + path + " as a calibration: " + wrong.what());
  }

  detail::ReplacementFile file(path);
  // The storage layer ignores failed writes, so the document is made in memory
  // and its bytes written here, where every write is checked.
  bool gzip = false;
  cv::FileStorage fs(storage_name(path, gzip), cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  if (!fs.isOpened()) throw std::runtime_error("Failed to open file for writing: " + path);
  // A log-cubic file is what files have always been: its parameters first and
  // no "model" key. Any other kind names itself after the common keys.
  const bool log_cubic = record.model == detail::kLogCubic;
  if (log_cubic) kind.write(record, fs);
  fs << "final_error" << record.final_error;
  fs << "reference_exposure" << record.reference_exposure;
  // Written only when bounded, so that a calibration read from an older file
  // is saved as it was.
  if (std::isfinite(record.tone_curve_domain[0]) || std::isfinite(record.tone_curve_domain[1])) {
    fs << "tone_curve_domain"
       << "[:";
    fs.writeRaw("d", record.tone_curve_domain, sizeof(record.tone_curve_domain));
    fs << "]";
  }
  if (!log_cubic) {
    fs << "model" << record.model;
    kind.write(record, fs);
  }
  if (!record.white_balance.empty()) {
    fs << "white_balance" << record.white_balance;
    fs << "white_balance_multipliers"
       << "[:";
    fs.writeRaw("d", record.white_balance_multipliers.data(),
                sizeof(double) * record.white_balance_multipliers.size());
    fs << "]";
  }
  const std::string document = fs.releaseAndGetString();
  if (gzip) file.set_gzip();
  file.write(document);
  file.commit();
}

namespace {

using detail::unreadable;

// The longest calibration text read: its model's parameters take a few
// kilobytes, so this is far beyond any real file and far below what a small
// compressed file could inflate to.
constexpr std::size_t kLargestCalibration = std::size_t{64} << 20;

bool is_number(const cv::FileNode& node) { return node.isReal() || node.isInt(); }

// A key holding one real; absent, it keeps the record's default.
void read_real(const cv::FileNode& root, const char* key, const std::string& path, double& value) {
  const cv::FileNode node = root[key];
  if (node.empty()) return;
  if (!is_number(node)) {
    throw std::runtime_error(unreadable(path, std::string(key) + " is not a number."));
  }
  value = static_cast<double>(node);
}

// The tone-curve domain, when the file keeps one: two numbers, lo <= hi.
void read_domain(const cv::FileNode& root, const std::string& path, CalibrationRecord& record) {
  const cv::FileNode domain = root["tone_curve_domain"];
  if (domain.empty()) return;
  if (!domain.isSeq() || domain.size() != 2 || !is_number(domain[0]) || !is_number(domain[1])) {
    throw std::runtime_error(unreadable(path, "tone_curve_domain is not two numbers."));
  }
  const double lo = static_cast<double>(domain[0]);
  const double hi = static_cast<double>(domain[1]);
  if (std::isnan(lo) || std::isnan(hi) || lo > hi || lo == HUGE_VAL || hi == -HUGE_VAL) {
    throw std::runtime_error(unreadable(path, "tone_curve_domain is not an interval lo <= hi."));
  }
  record.tone_curve_domain[0] = lo;
  record.tone_curve_domain[1] = hi;
}

// The white balance, when the file records one: a known rule and three
// multipliers above 0.
void read_white_balance(const cv::FileNode& root, const std::string& path,
                        CalibrationRecord& record) {
  const cv::FileNode rule = root["white_balance"];
  if (rule.empty()) return;
  if (!rule.isString() || !known_rule(rule.string())) {
    throw std::runtime_error(unreadable(path, "white_balance is not \"as-shot\" or \"chart\"."));
  }
  const cv::FileNode multipliers = root["white_balance_multipliers"];
  const bool three = multipliers.isSeq() && multipliers.size() == 3 &&
                     is_number(multipliers[0]) && is_number(multipliers[1]) &&
                     is_number(multipliers[2]);
  std::array<double, 3> values{};
  for (int c = 0; three && c < 3; ++c) values[c] = static_cast<double>(multipliers[c]);
  if (!three || !usable_multipliers(values)) {
    throw std::runtime_error(
        unreadable(path, "white_balance_multipliers is not three numbers above 0."));
  }
  record.white_balance = rule.string();
  record.white_balance_multipliers = values;
}

// OpenCV 4.6's YAML reader loops for ever after a line that starts like a
// document marker and is not one ("----a" followed by two more lines; found by
// fuzzing, the inputs are seeds), so a YAML text holding such a line is
// refused before OpenCV reads it: "---" must stand alone or before a space.
void refuse_false_document_markers(const std::string& text, const std::string& path) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || text[start] == '<' || text[start] == '{') {
    return;  // XML and JSON have no document markers
  }
  std::size_t line = 0;
  while (line < text.size()) {
    if (text.compare(line, 3, "---") == 0 && line + 3 < text.size() &&
        std::string(" \t\r\n").find(text[line + 3]) == std::string::npos) {
      throw std::runtime_error(
          unreadable(path, "a line starts like a YAML document marker and is not one."));
    }
    const std::size_t end = text.find('\n', line);
    if (end == std::string::npos) break;
    line = end + 1;
  }
}

// Everything a calibration file holds, read into a new record and checked as
// above. A damaged file makes OpenCV's storage layer throw anything from its
// parse errors to std::length_error; those are reported as one runtime error
// naming the file.
std::shared_ptr<const CalibrationRecord> read_calibration(const std::string& path) {
  // Read here, not by the storage layer: a FIFO or a device is refused before
  // it is opened, and a compressed file is inflated no further than a
  // calibration can be long.
  const std::optional<std::string> text =
      detail::read_bounded(path, kLargestCalibration, ends_with(path, ".gz"));
  if (!text) {
    throw std::runtime_error(unreadable(
        path, "it holds more than " + std::to_string(kLargestCalibration >> 20) +
                  " MB" + (ends_with(path, ".gz") ? " once decompressed." : ".")));
  }
  refuse_false_document_markers(*text, path);
  cv::FileStorage fs(*text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  if (!fs.isOpened()) throw std::runtime_error("Cannot open: " + path);

  auto record = std::make_shared<CalibrationRecord>();
  const cv::FileNode model = fs["model"];
  if (!model.empty()) {
    record->model = model.isString() ? model.string() : std::string();
    try {
      detail::model_kind(record->model);
    } catch (const std::invalid_argument& unknown) {
      throw std::runtime_error(unreadable(path, unknown.what()));
    }
  }
  const detail::ModelKind& kind = detail::model_kind(record->model);
  kind.read(fs.root(), path, *record);
  read_real(fs.root(), "final_error", path, record->final_error);
  record->reference_exposure = 0.0;
  read_real(fs.root(), "reference_exposure", path, record->reference_exposure);
  read_domain(fs.root(), path, *record);
  read_white_balance(fs.root(), path, *record);
  try {
    kind.check(*record);
  } catch (const std::runtime_error& wrong) {
    throw std::runtime_error(unreadable(path, wrong.what()));
  }
  try {
    detail::check_response(kind, *record);
  } catch (const std::runtime_error& wrong) {
    throw std::runtime_error(unreadable(path, wrong.what()));
  }
  return record;
}

}  // namespace

void Solver::load(const std::string& path) {
  detail::require_valid_path(path);
  // Read aside and put in place at the end, so that a failed load leaves the
  // previous calibration as it was.
  std::shared_ptr<const CalibrationRecord> fresh;
  try {
    fresh = read_calibration(path);
  } catch (const cv::Exception& error) {
    throw std::runtime_error(unreadable(path, error.err));
  } catch (const std::runtime_error&) {
    throw;  // our own messages, each naming the file
  } catch (const std::exception& error) {
    throw std::runtime_error(unreadable(path, error.what()));
  }
  replace(std::move(fresh));
}

}  // namespace spectrova
