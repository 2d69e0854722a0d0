/*
 * Tests write_ti3, which writes measurement patches as an ArgyllCMS-style CGATS table. The file is
 * loaded back with LittleCMS's IT8 reader to check its sheet type, keywords, patch numbers, RGB
 * scaled by 100 and L*a*b* values. Invalid input is shown to be refused with no file written.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/lcms.hpp"
#include "expect_error.hpp"
#include "spectrova/measurements.hpp"
#include "temporary_folder.hpp"

namespace spectrova::testing {
namespace {

class Ti3Test : public TemporaryFolderTest {};

// Read back through LittleCMS, the table holds ArgyllCMS's keywords and every
// patch: its number, its RGB times 100 and its L*a*b*.
TEST_F(Ti3Test, EveryPatchIsReadBackWithTheKeywordsArgyllReads) {
  // 0.412345 checks that six decimals survive the scaling to 41.2345.
  const std::vector<Measurement> patches = {
      {{0.412345, 0.321, 0.25}, {37.986, 13.555, 14.059}},
      {{0.9, 0.91, 0.905}, {96.539, -0.425, 1.186}},
      {{0.0, 0.015, 1.0}, {20.461, -0.079, -0.973}},
  };
  write_ti3(path("chart.ti3"), patches, "my camera");

  const detail::LcmsIt8 it8(cmsIT8LoadFromFile(nullptr, path("chart.ti3").c_str()));
  ASSERT_TRUE(it8);
  EXPECT_STREQ(cmsIT8GetSheetType(it8.get()), "CTI3");
  EXPECT_STREQ(cmsIT8GetProperty(it8.get(), "DEVICE_CLASS"), "INPUT");
  EXPECT_STREQ(cmsIT8GetProperty(it8.get(), "COLOR_REP"), "LAB_RGB");
  EXPECT_STREQ(cmsIT8GetProperty(it8.get(), "DESCRIPTOR"), "my camera");
  // ASSERT, because the loop below reads exactly three rows.
  ASSERT_EQ(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"), 3.0);
  const char* const fields[] = {"RGB_R", "RGB_G", "RGB_B", "LAB_L", "LAB_A", "LAB_B"};
  for (int row = 0; row < 3; ++row) {
    // Column 0 holds the 1-based patch number as text.
    EXPECT_EQ(std::string(cmsIT8GetDataRowCol(it8.get(), row, 0)), std::to_string(row + 1));
    for (int c = 0; c < 3; ++c) {
      // Columns are looked up by name, so the test does not fix their order in the file.
      const int rgb = cmsIT8FindDataFormat(it8.get(), fields[c]);
      const int lab = cmsIT8FindDataFormat(it8.get(), fields[3 + c]);
      EXPECT_NEAR(cmsIT8GetDataRowColDbl(it8.get(), row, rgb), 100.0 * patches[row].rgb[c], 1e-6);
      EXPECT_NEAR(cmsIT8GetDataRowColDbl(it8.get(), row, lab), patches[row].lab[c], 1e-6);
    }
  }
}

TEST_F(Ti3Test, WhatCannotBeWrittenIsRefusedAndNothingWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<Measurement> patches;
    std::string message;
  };
  // An empty list, then a NaN in the RGB triple and an infinity in the L*a*b* triple.
  const std::vector<Case> cases = {
      {{}, "No measurement to write."},
      {{{{0.5, nan, 0.5}, {50.0, 0.0, 0.0}}}, "A measurement holds a non-finite value."},
      {{{{0.5, 0.5, 0.5}, {50.0, 0.0, -HUGE_VAL}}}, "A measurement holds a non-finite value."},
  };
  for (const Case& c : cases) {
    expect_error<std::invalid_argument>([&] { write_ti3(path("x.ti3"), c.patches); }, c.message);
  }
  // Each refusal comes before any file is created in the folder.
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace spectrova::testing
