#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/cielab.hpp"
#include "common/lcms.hpp"
#include "common/paths.hpp"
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

// The longest reference file read: a chart of 1,617 patches with a spectrum
// of 36 bands per patch takes half a megabyte.
constexpr std::size_t kLargestReference = std::size_t{4} << 20;
// The most keyword lines before and between the tables. LittleCMS looks up
// each keyword in a list of those before it, which takes a time that grows as
// their number squared; chart makers' files have a few dozen.
constexpr int kMostKeywords = 1000;
// The least Y of a chart's brightest patch on the scale of Y = 100: a printed
// white reflects far more than 2%.
constexpr double kLeastWhiteY = 2.0;
constexpr const char* kUtf8Mark = "\xEF\xBB\xBF";

// The words of a line as the CGATS format splits it: at blanks, a quoted
// string one word (its quotes kept), a '#' outside quotes ending the line.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"' || c == '\'') {
      const std::size_t close = line.find(c, i + 1);
      const std::size_t end = close == std::string::npos ? line.size() : close + 1;
      words.push_back(line.substr(i, end - i));
      i = end;
    } else {
      const std::size_t end = line.find_first_of(" \t\r#\"'", i);
      const std::size_t stop = end == std::string::npos ? line.size() : end;
      words.push_back(line.substr(i, stop - i));
      i = stop;
    }
  }
  return words;
}

// The text as LittleCMS is given it. LittleCMS reads a number in a table by
// its value and writes it back as text in the C library's locale and to ten
// digits ("37,986" under a German locale), so every value is handed over
// quoted, as text, and read here exactly. Checked on the way: the keyword
// lines' count, and that every row of a table has one value per field (the
// parser would take a row's values from the next row).
std::string parser_text(std::string text, const std::string& path) {
  if (text.compare(0, 3, kUtf8Mark) == 0) text.erase(0, 3);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  enum class Section { keywords, format, data } section = Section::keywords;
  std::size_t fields = 0;
  int keywords = 0;
  int line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    const std::vector<std::string> words = words_of(line);
    const std::string first = words.empty() ? std::string() : trimmed_upper(words[0].c_str());
    if (section == Section::data && !words.empty() && first != "END_DATA") {
      if (words.size() != fields) {
        throw std::invalid_argument(path + ": line " + std::to_string(line_number) + " has " +
                                    std::to_string(words.size()) + " values; the table has " +
                                    std::to_string(fields) + " fields.");
      }
      for (const std::string& word : words) {
        const bool quoted = word[0] == '"' || word[0] == '\'';
        // LittleCMS hands an empty string back as the string before it: a
        // blank stands for it, which no field takes for a value.
        out += !quoted ? '"' + word + '"' : word.size() <= 2 ? std::string("\" \"") : word;
        out += ' ';
      }
      out += '\n';
      continue;
    }
    out += line;
    out += '\n';
    if (words.empty()) continue;
    if (section == Section::format) {
      if (first == "END_DATA_FORMAT") {
        section = Section::keywords;
      } else {
        fields += words.size();
      }
    } else if (section == Section::data) {
      section = Section::keywords;  // END_DATA
    } else if (first == "BEGIN_DATA_FORMAT") {
      section = Section::format;
      fields = words.size() - 1;
    } else if (first == "BEGIN_DATA") {
      section = Section::data;
    } else if (++keywords > kMostKeywords) {
      throw std::invalid_argument(path + " has more than " + std::to_string(kMostKeywords) +
                                  " keyword lines; a chart's reference has a few dozen.");
    }
  }
  return out;
}

// A value of a table as a number: the C++ grammar of a decimal number (a
// leading '+' allowed), whatever the locale, and finite.
std::optional<double> number_in(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  double value = 0.0;
  const auto parsed = std::from_chars(first, last, value);
  if (first == last || parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The parser's first complaint, kept by the context's error handler.
void keep_message(cmsContext context, cmsUInt32Number, const char* text) {
  auto* message = static_cast<std::string*>(cmsGetContextUserData(context));
  if (message != nullptr && message->empty() && text != nullptr) {
    *message = text;
    message->erase(message->find_last_not_of(" \n") + 1);
    // The parser puts the name of the file before the line; read from memory it has none.
    if (message->compare(0, 2, ": ") == 0) message->erase(0, 2);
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
  const std::optional<std::string> bytes = detail::read_bounded(path, kLargestReference);
  if (!bytes) {
    throw std::invalid_argument(path + " holds more than " +
                                std::to_string(kLargestReference >> 20) +
                                " MB; a chart's reference is far shorter.");
  }
  const std::string text = parser_text(*bytes, path);
  const detail::ChartLayout layout = detail::chart_layout(chart_type);
  const int count = layout.patch_count();
  const std::string chart = std::to_string(count) + "-patch chart";

  std::string message;
  const detail::LcmsContext context(cmsCreateContext(nullptr, &message));
  if (!context) throw std::runtime_error("LittleCMS could not create a context.");
  cmsSetLogErrorHandlerTHR(context.get(), keep_message);
  const detail::LcmsIt8 it8(
      cmsIT8LoadFromMem(context.get(), text.data(), static_cast<cmsUInt32Number>(text.size())));
  if (!it8) {
    // The parser names the line of a fault; of a file that is no CGATS at all it says nothing.
    throw std::invalid_argument(path + " is not a CGATS file" +
                                (message.empty() ? std::string(".") : ": " + message));
  }
  // Which of several tables holds the chart is not ours to guess.
  const cmsUInt32Number tables = cmsIT8TableCount(it8.get());
  if (tables != 1) {
    throw std::invalid_argument(path + " holds " + std::to_string(tables) +
                                " tables; one table of the chart's patches is needed.");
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
  double brightest = 0.0;  // the largest XYZ_Y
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
      const char* const field = lab ? lab_fields[k] : xyz_fields[k];
      const std::optional<double> number = number_in(s);
      if (!number) {
        throw std::invalid_argument(path + ": " + field + " of patch " + label +
                                    (s.find_first_not_of(' ') == std::string::npos
                                         ? " is empty."
                                         : " is not a number: " + s));
      }
      value[k] = *number;
      // The plausible values: L* of a surface from 0 (black) to 100 (the
      // perfect white), a* and b* within the signed byte of Lab encodings,
      // which every printed colour is far inside; XYZ not negative, Y up to
      // the perfect white's 100.
      const char* const limits[3] = {"L* lies between 0 and 100",
                                     "a* lies between -128 and 127",
                                     "b* lies between -128 and 127"};
      const bool plausible = lab ? (k == 0 ? value[k] >= 0.0 && value[k] <= 100.0
                                           : value[k] >= -128.0 && value[k] <= 127.0)
                                 : value[k] >= 0.0 && (k != 1 || value[k] <= 100.0);
      if (!plausible) {
        const char* const limit = lab              ? limits[k]
                                  : value[k] < 0.0 ? "XYZ is not negative"
                                                   : "Y lies between 0 and 100";
        throw std::invalid_argument(path + ": " + field + " of patch " + label + " is " + s +
                                    "; " + limit + ".");
      }
    }
    cv::Vec<double, 3>& reference = references[static_cast<size_t>(*position)];
    if (lab) {
      reference = {value[0], value[1], value[2]};
      continue;
    }
    brightest = std::max(brightest, value[1]);
    cmsCIEXYZ xyz{value[0] / 100.0, value[1] / 100.0, value[2] / 100.0};
    if (white != &kWhites[0]) {
      const cmsCIEXYZ measured = xyz;
      cmsAdaptToIlluminant(&xyz, &white->white, &d50, &measured);
    }
    const double over_white[3] = {xyz.X / detail::kD50White[0], xyz.Y,
                                  xyz.Z / detail::kD50White[2]};
    const std::array<double, 3> converted = detail::lab_from_xyz_over_white(over_white);
    reference = {converted[0], converted[1], converted[2]};
    for (int k = 1; k < 3; ++k) {
      if (!(converted[k] >= -128.0 && converted[k] <= 127.0)) {
        std::ostringstream given;
        given << converted[k];
        throw std::invalid_argument(path + ": the XYZ of patch " + label + " gives " +
                                    (k == 1 ? "a* " : "b* ") + given.str() + "; " +
                                    (k == 1 ? "a*" : "b*") + " lies between -128 and 127.");
      }
    }
  }
  // A chart's white patch reflects most of the light: its Y is near 90. A
  // file whose brightest patch has a Y of 1 or so holds XYZ on the scale of
  // Y = 1 for the perfect white, which would read as a chart of near-blacks.
  if (!lab && brightest < kLeastWhiteY) {
    std::ostringstream y;
    y << brightest;
    throw std::invalid_argument(path + ": the brightest patch has XYZ_Y " + y.str() +
                                "; Y must be on the 0 to 100 scale (the perfect white at 100), "
                                "not on the 0 to 1 scale.");
  }
  return references;
}

}  // namespace spectrova
