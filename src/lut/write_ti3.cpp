/*
 * Writes measured patches as a CGATS "CTI3" text table through LittleCMS's IT8 handler, one row
 * per patch holding its number, its RGB scaled by 100 and its L*a*b* reference. Every measurement
 * is checked finite before any table is built. The table is rendered into memory by a size query
 * and then a fill, and the text goes through a ReplacementFile that is committed only after the
 * write.
 */
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/lcms.hpp"
#include "common/replace_file.hpp"
#include "spectrova/measurements.hpp"

namespace spectrova {
namespace {

// The columns, in order: the patch's number, its device values, its reference.
const char* const kFields[] = {"SAMPLE_ID", "RGB_R", "RGB_G", "RGB_B", "LAB_L", "LAB_A", "LAB_B"};
// Seven columns; this count sets NUMBER_OF_FIELDS and bounds the loop that names them.
constexpr int kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

bool finite(const cv::Vec3d& values) {
  return std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]);
}

}  // namespace

void write_ti3(const std::string& path, const std::vector<Measurement>& patches,
               const std::string& description) {
  // An empty list throws instead of writing a table with no sets.
  if (patches.empty()) throw std::invalid_argument("No measurement to write.");
  for (const Measurement& patch : patches) {
    // Checked before the IT8 handle or the replacement file exists, so a NaN or infinity leaves
    // the target untouched.
    if (!finite(patch.rgb) || !finite(patch.lab)) {
      throw std::invalid_argument("A measurement holds a non-finite value.");
    }
  }
  const detail::LcmsContext context(cmsCreateContext(nullptr, nullptr));
  const detail::LcmsIt8 table(cmsIT8Alloc(context.get()));
  if (!table) throw std::runtime_error("LittleCMS cannot make a CGATS table.");
  cmsHANDLE it8 = table.get();
  cmsIT8SetSheetType(it8, "CTI3");
  cmsIT8SetPropertyStr(it8, "DESCRIPTOR", description.c_str());
  cmsIT8SetPropertyStr(it8, "ORIGINATOR", "spectrova");
  // What ArgyllCMS reads the table as: an input device's RGB, with L*a*b*.
  cmsIT8SetPropertyStr(it8, "DEVICE_CLASS", "INPUT");
  cmsIT8SetPropertyStr(it8, "COLOR_REP", "LAB_RGB");
  cmsIT8DefineDblFormat(it8, "%.6f");
  // The field and set counts are given before the columns are named and the rows filled, since
  // LittleCMS sizes its table from them.
  cmsIT8SetPropertyDbl(it8, "NUMBER_OF_FIELDS", kFieldCount);
  for (int k = 0; k < kFieldCount; ++k) cmsIT8SetDataFormat(it8, k, kFields[k]);
  cmsIT8SetPropertyDbl(it8, "NUMBER_OF_SETS", static_cast<double>(patches.size()));
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const int row = static_cast<int>(i);
    // Sample IDs count from 1: the patch at index 0 is "1".
    cmsIT8SetDataRowCol(it8, row, 0, std::to_string(i + 1).c_str());
    for (int c = 0; c < 3; ++c) {
      // Device values go out as percentages: 0.5 becomes 50.000000 under the %.6f format.
      cmsIT8SetDataRowColDbl(it8, row, 1 + c, 100.0 * patches[i].rgb[c]);
      cmsIT8SetDataRowColDbl(it8, row, 4 + c, patches[i].lab[c]);
    }
  }
  cmsUInt32Number size = 0;
  // With a null buffer the call only reports the size needed; a zero size counts as failure.
  if (!cmsIT8SaveToMem(it8, nullptr, &size) || size == 0) {
    throw std::runtime_error("LittleCMS cannot write the CGATS table.");
  }
  std::string text(size, '\0');
  if (!cmsIT8SaveToMem(it8, text.data(), &size)) {
    throw std::runtime_error("LittleCMS cannot write the CGATS table.");
  }
  // The saved text can end in a terminating NUL counted in size; cutting at the first NUL keeps it
  // out of the file.
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  detail::ReplacementFile file(path);
  file.write(text);
  file.commit();
}

}  // namespace spectrova
