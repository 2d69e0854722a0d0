#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/cielab.hpp"
#include "common/lcms.hpp"
#include "detection/chart_geometry.hpp"
#include "spectrova/reference.hpp"

namespace spectrova {
namespace {

// The whites (CIE 1931 2 degree observer, Y = 1) under which XYZ references
// can be adapted to D50.
struct NamedWhite {
  const char* name;
  cmsCIEXYZ white;
};
constexpr std::array<NamedWhite, 6> kWhites{{
    {"D50", {detail::kD50White[0], 1.0, detail::kD50White[2]}},
    {"D55", {0.95682, 1.0, 0.92149}},
    {"D65", {0.95047, 1.0, 1.08883}},
    {"D75", {0.94972, 1.0, 1.22638}},
    {"A", {1.09850, 1.0, 0.35585}},
    {"C", {0.98074, 1.0, 1.18232}},
}};

std::string trimmed_upper(const char* text) {
  std::string s(text == nullptr ? "" : text);
  const size_t first = s.find_first_not_of(" \t");
  const size_t last = s.find_last_not_of(" \t");
  s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The parser's first complaint, kept by the context's error handler.
void keep_message(cmsContext context, cmsUInt32Number, const char* text) {
  auto* message = static_cast<std::string*>(cmsGetContextUserData(context));
  if (message != nullptr && message->empty() && text != nullptr) {
    *message = text;
    message->erase(message->find_last_not_of(" \n") + 1);
  }
}

// The illuminant the file states, "D50" when it states none.
std::string stated_illuminant(cmsHANDLE it8) {
  std::string name = trimmed_upper(cmsIT8GetProperty(it8, "ILLUMINANT"));
  // The parser splits WEIGHTING_FUNCTION "ILLUMINANT, D50" into a key and its value.
  if (name.empty()) {
    name = trimmed_upper(cmsIT8GetPropertyMulti(it8, "WEIGHTING_FUNCTION", "ILLUMINANT"));
  }
  return name.empty() ? "D50" : name;
}

// The chart position (from 0) a label names, or none.
std::optional<int> position_of(const std::string& label, ChartType chart_type) {
  const detail::ChartLayout layout = detail::chart_layout(chart_type);
  size_t letters = 0;
  while (letters < label.size() && std::isalpha(static_cast<unsigned char>(label[letters]))) {
    ++letters;
  }
  const std::string digits = label.substr(letters);
  if (digits.empty() || letters > 1 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return std::nullopt;
  }
  int number = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (parsed.ec != std::errc() || number < 1) return std::nullopt;
  const bool sg = chart_type == ChartType::SG140;
  int letter = 0;  // the chart's own lettering: rows of the 24-patch chart, columns of the other
  if (letters == 0) {
    // The chart's reading order, A1 first.
    if (number > layout.patch_count()) return std::nullopt;
    const int per_letter = sg ? layout.rows : layout.columns;
    letter = sg ? (number - 1) % layout.columns : (number - 1) / per_letter;
    number = sg ? (number - 1) / layout.columns + 1 : (number - 1) % per_letter + 1;
  } else {
    letter = label[0] - 'A';
  }
  // The detector's model of the 140-patch chart runs from the corner of A10:
  // its first row is the chart's row 10, its last row 1.
  const int row = sg ? layout.rows - number : letter;
  const int column = sg ? letter : number - 1;
  if (row < 0 || row >= layout.rows || column < 0 || column >= layout.columns) return std::nullopt;
  return row * layout.columns + column;
}

}  // namespace

int patch_count(ChartType chart_type) { return detail::chart_layout(chart_type).patch_count(); }

std::vector<cv::Vec<double, 3>> read_reference(const std::string& path, ChartType chart_type) {
  if (!std::ifstream(path)) throw std::runtime_error("Cannot open: " + path);
  const detail::ChartLayout layout = detail::chart_layout(chart_type);
  const int count = layout.patch_count();
  const std::string chart = std::to_string(count) + "-patch chart";

  std::string message;
  const detail::LcmsContext context(cmsCreateContext(nullptr, &message));
  if (!context) throw std::runtime_error("LittleCMS could not create a context.");
  cmsSetLogErrorHandlerTHR(context.get(), keep_message);
  const detail::LcmsIt8 it8(cmsIT8LoadFromFile(context.get(), path.c_str()));
  if (!it8) {
    // The parser names the line of a fault; of a file that is no CGATS at all it says nothing.
    throw std::invalid_argument(path + " is not a CGATS file" +
                                (message.empty() ? std::string(".") : ": " + message));
  }
  cmsIT8SetTable(it8.get(), 0);

  const char* const lab_fields[3] = {"LAB_L", "LAB_A", "LAB_B"};
  const char* const xyz_fields[3] = {"XYZ_X", "XYZ_Y", "XYZ_Z"};
  int columns[3];
  bool lab = true;
  for (int k = 0; k < 3; ++k) columns[k] = cmsIT8FindDataFormat(it8.get(), lab_fields[k]);
  if (std::min({columns[0], columns[1], columns[2]}) < 0) {
    lab = false;
    for (int k = 0; k < 3; ++k) columns[k] = cmsIT8FindDataFormat(it8.get(), xyz_fields[k]);
  }
  if (std::min({columns[0], columns[1], columns[2]}) < 0) {
    throw std::invalid_argument(path +
                                " has neither LAB_L, LAB_A, LAB_B nor XYZ_X, XYZ_Y, XYZ_Z fields.");
  }
  int id_column = cmsIT8FindDataFormat(it8.get(), "SAMPLE_ID");
  if (id_column < 0) id_column = cmsIT8FindDataFormat(it8.get(), "SAMPLE_NAME");
  if (id_column < 0) {
    throw std::invalid_argument(path + " has neither a SAMPLE_ID nor a SAMPLE_NAME field.");
  }

  const std::string illuminant = stated_illuminant(it8.get());
  const NamedWhite* white = nullptr;
  for (const NamedWhite& w : kWhites) {
    if (illuminant == w.name) white = &w;
  }
  if (lab && illuminant != "D50") {
    throw std::invalid_argument(path + " states illuminant " + illuminant +
                                ": L*a*b* references must be relative to D50.");
  }
  if (white == nullptr) {
    throw std::invalid_argument(path + " states illuminant " + illuminant +
                                ", from which XYZ is not adapted (D50, D55, D65, D75, A or C).");
  }

  const int rows = static_cast<int>(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"));
  if (rows != count) {
    throw std::invalid_argument(path + " holds " + std::to_string(rows) + " patches; the " + chart +
                                " has " + std::to_string(count) + ".");
  }
  const cmsCIEXYZ d50{detail::kD50White[0], 1.0, detail::kD50White[2]};

  std::vector<cv::Vec<double, 3>> references(static_cast<size_t>(count));
  std::vector<bool> seen(static_cast<size_t>(count), false);
  for (int row = 0; row < rows; ++row) {
    const char* raw_label = cmsIT8GetDataRowCol(it8.get(), row, id_column);
    const std::string label = raw_label == nullptr ? std::string() : raw_label;
    const std::optional<int> position = position_of(trimmed_upper(raw_label), chart_type);
    if (!position) {
      throw std::invalid_argument(path + ": the " + chart + " has no patch " + label + ".");
    }
    if (seen[static_cast<size_t>(*position)]) {
      throw std::invalid_argument(path + " names patch " + label + " twice.");
    }
    seen[static_cast<size_t>(*position)] = true;
    double value[3];
    for (int k = 0; k < 3; ++k) {
      const char* text = cmsIT8GetDataRowCol(it8.get(), row, columns[k]);
      const std::string s(text == nullptr ? "" : text);
      const auto parsed = std::from_chars(s.data(), s.data() + s.size(), value[k]);
      if (s.empty() || parsed.ec != std::errc() || parsed.ptr != s.data() + s.size() ||
          !std::isfinite(value[k])) {
        throw std::invalid_argument(path + ": " + (lab ? lab_fields[k] : xyz_fields[k]) +
                                    " of patch " + label + " is not a number: " + s);
      }
    }
    cv::Vec<double, 3>& reference = references[static_cast<size_t>(*position)];
    if (lab) {
      reference = {value[0], value[1], value[2]};
      continue;
    }
    cmsCIEXYZ xyz{value[0] / 100.0, value[1] / 100.0, value[2] / 100.0};
    if (white != &kWhites[0]) {
      const cmsCIEXYZ measured = xyz;
      cmsAdaptToIlluminant(&xyz, &white->white, &d50, &measured);
    }
    const double over_white[3] = {xyz.X / detail::kD50White[0], xyz.Y,
                                  xyz.Z / detail::kD50White[2]};
    const std::array<double, 3> converted = detail::lab_from_xyz_over_white(over_white);
    reference = {converted[0], converted[1], converted[2]};
  }
  return references;
}

}  // namespace spectrova
