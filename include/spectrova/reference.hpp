// A chart's measured references: the L*a*b* (D50) of every patch, read from the
// CGATS (IT8) text file that chart makers ship with a chart and that
// spectrophotometers write, through LittleCMS's IT8 parser. detect pairs the
// records with them in place of the built-in table of the 24-patch chart; the
// 140-patch chart has no built-in table and needs them.
//
// The file's one table holds one row per patch. Its position on the chart is
// the row's SAMPLE_ID, or its SAMPLE_NAME when the file has no SAMPLE_ID field,
// as the chart maker labels it:
//
//   24-patch chart   A1 .. D6   the letter is the row (A at the top), the
//                               number the column (1 at the left);
//                               chart_index = 6 (letter - A) + number - 1;
//   140-patch chart  A1 .. N10  the letter is the column (A at the left), the
//                               number the row (1 at the top); the detector's
//                               model of this chart runs from A10, so
//                               chart_index = 14 (10 - number) + letter - A;
//   either           1 .. n     the chart maker's reading order: A1, A2, .. D6
//                               on the 24-patch chart, A1, B1, .. N1, A2, ..
//                               N10 on the 140-patch chart.
//
// Letters are read in either case. The colour is LAB_L, LAB_A, LAB_B, or, when
// the file has no L*a*b*, XYZ_X, XYZ_Y, XYZ_Z on the scale of Y = 100 for the
// perfect white, converted as
//
//   L* = 116 f(Y / 100) - 16,  a* = 500 (f(X / 100 Xw) - f(Y / 100)),
//   b* = 200 (f(Y / 100) - f(Z / 100 Zw)),     (Xw, 1, Zw) the D50 white,
//
// with f the cube root and its linear toe below (6/29)^3. The illuminant is the
// file's ILLUMINANT keyword or the illuminant of its WEIGHTING_FUNCTION
// ("ILLUMINANT, D50"); a file that states none was measured under D50, the
// illuminant of graphic-arts measurement. L*a*b* must be relative to D50; XYZ
// under D55, D65, D75, A or C is adapted to D50 by Bradford (LittleCMS's
// cmsAdaptToIlluminant) before the conversion.
//
//   std::vector<cv::Vec3d> references =
//       spectrova::read_reference("sg.cgats", spectrova::ChartType::SG140);
//   std::vector<spectrova::PatchStatistics> patches = spectrova::detect(
//       photo, 1.0, 0.01f, 0.99f, spectrova::ChartType::SG140, &references);
//
// Values are read exactly as written, whatever the C library's locale: the
// C++ grammar of a decimal number, a leading '+' allowed. They must be
// plausible: L* in [0, 100], a* and b* in [-128, 127] (also as converted
// from XYZ), XYZ not negative, Y at most 100, and the brightest patch's Y at
// least 2 (a file on the scale of Y = 1 for the white is refused saying so).
// A UTF-8 byte-order mark is skipped.
//
// read_reference throws std::runtime_error "Cannot open: PATH" for a file it
// cannot read, "Not a regular file: PATH" for a folder, FIFO or device (refused
// before it is opened), and std::invalid_argument, naming the file, for one
// that is longer than 4 MB, has more than 1,000 keyword lines (LittleCMS's
// keyword lists take a time that grows as their square), is no CGATS file,
// holds several tables, has a row of another number of values than the
// table's fields, has neither colour fields nor a position field, holds a
// value that is empty, not a number or implausible, names a position twice or
// one the chart does not have, holds another number of patches than the
// chart, or states an illuminant the colours cannot be read under.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "spectrova/export.hpp"
#include "spectrova/records.hpp"

namespace spectrova {

// The number of patches of a chart: 24 or 140.
SPECTROVA_API int patch_count(ChartType chart_type);

// The L*a*b* (D50) of every patch of chart_type in the CGATS file at path, in
// detect's position order.
SPECTROVA_API std::vector<cv::Vec<double, 3>> read_reference(
    const std::string& path, ChartType chart_type = ChartType::MCC24);

}  // namespace spectrova
