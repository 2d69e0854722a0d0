#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "colour_difference.hpp"
#include "common/lcms.hpp"
#include "icc_header.hpp"
#include "lut_fixture.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::testing {
namespace {

using detail::LcmsProfile;
using detail::LcmsTransform;

std::wstring info(cmsHPROFILE profile, cmsInfoType type) {
  wchar_t text[256] = {};
  cmsGetProfileInfo(profile, type, "en", "US", text, 256);
  return text;
}

struct Version {
  int version;
  double read_back;
  std::wstring description;  // of "my camera é"
  std::wstring copyright;    // of "© 2026 me"
};

class IccTest : public LutTest, public ::testing::WithParamInterface<Version> {};

// Read back by LittleCMS: the header, the texts, the white and the Bradford
// matrix (Lindbloom's, from D65 to D50).
TEST_P(IccTest, HeaderAndTagsReadBack) {
  IccOptions options;
  options.version = GetParam().version;
  options.description = "my camera \xc3\xa9";  // U+00E9
  options.copyright = "\xc2\xa9 2026 me";      // U+00A9
  write_icc(camera(), path("c.icc"), options);
  const LcmsProfile profile(cmsOpenProfileFromFile(path("c.icc").c_str(), "r"));
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(cmsGetDeviceClass(profile.get()), cmsSigInputClass);
  EXPECT_EQ(cmsGetColorSpace(profile.get()), cmsSigRgbData);
  EXPECT_EQ(cmsGetPCS(profile.get()), cmsSigLabData);
  EXPECT_NEAR(cmsGetProfileVersion(profile.get()), GetParam().read_back, 1e-9);
  EXPECT_EQ(info(profile.get(), cmsInfoDescription), GetParam().description);
  EXPECT_EQ(info(profile.get(), cmsInfoCopyright), GetParam().copyright);
  EXPECT_TRUE(cmsIsTag(profile.get(), cmsSigAToB0Tag));
  // Dated alike at every write, so that the same calibration gives the same
  // file, and without a profile ID, an MD5 that the fixed date would not match.
  EXPECT_EQ(creation_date(profile.get()), (std::array<int, 6>{2000, 1, 1, 0, 0, 0}));
  EXPECT_FALSE(has_profile_id(profile.get()));

  const auto* white =
      static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), cmsSigMediaWhitePointTag));
  ASSERT_NE(white, nullptr);
  EXPECT_NEAR(white->X, 0.9642, 1e-4);
  EXPECT_NEAR(white->Y, 1.0, 1e-4);
  EXPECT_NEAR(white->Z, 0.8249, 1e-4);
  const auto* chad =
      static_cast<const double*>(cmsReadTag(profile.get(), cmsSigChromaticAdaptationTag));
  ASSERT_NE(chad, nullptr);
  const double bradford[9] = {1.0478112,  0.0228866,  -0.0501270, 0.0295424, 0.9904844,
                              -0.0170491, -0.0092345, 0.0150436,  0.7521316};
  // (LittleCMS's D50 has Z 0.8249, Lindbloom's 0.82521: the last row differs most.)
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(chad[i], bradford[i], 6e-4) << i;
}

// Through LittleCMS from the profile to L*a*b* (D50), 16-bit device values v
// for the camera values v D, against the calibration's own output converted
// to L*a*b*: the lattice's error alone, where the encoding holds the colour.
TEST_P(IccTest, CameraValuesReachTheCalibrationsColours) {
  const Solver solver = camera();
  for (const double domain : {1.0, 4.0}) {
    SCOPED_TRACE(domain);
    IccOptions options;
    options.version = GetParam().version;
    options.domain_max = domain;
    write_icc(solver, path("c.icc"), options);
    const LcmsProfile profile(cmsOpenProfileFromFile(path("c.icc").c_str(), "r"));
    const LcmsProfile lab(cmsCreateLab4Profile(nullptr));
    const LcmsTransform transform(cmsCreateTransform(profile.get(), TYPE_RGB_16, lab.get(),
                                                     TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                                     cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
    ASSERT_NE(transform, nullptr);
    std::vector<double> errors;
    const int steps = 9;
    for (int r = 0; r < steps; ++r) {
      for (int g = 0; g < steps; ++g) {
        for (int b = 0; b < steps; ++b) {
          // Uneven steps, so that the points fall between lattice points.
          const auto level = [](int i) {
            return static_cast<cmsUInt16Number>(std::lround(65535.0 * std::pow(i / 8.0, 1.7)));
          };
          const cmsUInt16Number device[3] = {level(r), level(g), level(b)};
          cv::Mat camera_rgb(1, 1, CV_64FC3);
          for (int c = 0; c < 3; ++c) camera_rgb.at<cv::Vec3d>(0)[c] = device[c] / 65535.0 * domain;
          const cv::Vec3d out = solver.infer(camera_rgb).at<cv::Vec3d>(0);
          const cv::Vec3d expected = linear_srgb_to_lab({out[0], out[1], out[2]});
          if (expected[0] < 0 || expected[0] > 100 || std::abs(expected[1]) > 127 ||
              std::abs(expected[2]) > 127) {
            continue;  // clipped by the connection space's encoding
          }
          cmsCIELab got;
          cmsDoTransform(transform.get(), device, &got, 1);
          errors.push_back(ciede2000(expected, {got.L, got.a, got.b}));
        }
      }
    }
    ASSERT_GT(errors.size(), 90u);  // a domain of 4 takes most of them above L* 100
    double mean = 0;
    for (const double e : errors) mean += e / errors.size();
    EXPECT_LT(mean, 0.3);
    EXPECT_LT(*std::max_element(errors.begin(), errors.end()), 2.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, IccTest,
                         ::testing::Values(Version{4, 4.3, L"my camera \u00e9", L"\u00a9 2026 me"},
                                           Version{2, 2.1, L"my camera ?", L"? 2026 me"}));

// Version 4 stores its texts as UTF-16: a character beyond U+FFFF as its
// surrogate pair, read here from the description tag's own bytes (LittleCMS
// 2.14 hands each 16-bit unit back alone, later versions join them).
TEST_F(LutTest, IccDescriptionHoldsCharactersBeyondTheBasicPlane) {
  IccOptions options;
  options.description = "palette \xf0\x9f\x8e\xa8 \xc3\xa9";  // U+1F3A8, U+00E9
  write_icc(camera(), path("c.icc"), options);
  const LcmsProfile profile(cmsOpenProfileFromFile(path("c.icc").c_str(), "r"));
  ASSERT_NE(profile, nullptr);
  const cmsUInt32Number size =
      cmsReadRawTag(profile.get(), cmsSigProfileDescriptionTag, nullptr, 0);
  std::vector<unsigned char> tag(size);
  ASSERT_EQ(cmsReadRawTag(profile.get(), cmsSigProfileDescriptionTag, tag.data(), size), size);
  // 'mluc', a reserved word, one record of 12 bytes: language, country, the
  // text's length in bytes and its offset from the tag's start.
  ASSERT_GE(size, 28u);
  ASSERT_EQ(std::string(tag.begin(), tag.begin() + 4), "mluc");
  const auto word = [&](std::size_t at) {
    return static_cast<std::size_t>(tag[at] << 24 | tag[at + 1] << 16 | tag[at + 2] << 8 |
                                    tag[at + 3]);
  };
  const std::size_t length = word(20), offset = word(24);
  ASSERT_LE(offset + length, tag.size());
  std::vector<unsigned> units;
  for (std::size_t at = offset; at + 1 < offset + length; at += 2) {
    units.push_back(static_cast<unsigned>(tag[at] << 8 | tag[at + 1]));
  }
  const std::vector<unsigned> expected = {'p', 'a', 'l', 'e', 't', 't', 'e', ' ',
                                          0xD83C, 0xDFA8, ' ', 0xE9};
  EXPECT_EQ(units, expected);
}

TEST_F(LutTest, IccChecksOptionsThenCalibrationThenPath) {
  const Solver empty;
  const Solver solver = camera();
  const std::string nowhere = path("no-such-folder/x.icc");
  struct Case {
    IccOptions options;
    std::string message;
  };
  const auto with = [](int version, int size, double domain, const std::string& text) {
    IccOptions o;
    o.version = version;
    o.lut_size = size;
    o.domain_max = domain;
    o.copyright = text;
    return o;
  };
  const std::vector<Case> invalid = {
      {with(3, 1, 0, "\xff"), "ICC version must be 2 or 4"},
      {with(4, 1, 0, "\xff"), "lut_size must be >= 2"},
      {with(2, 256, 0, "\xff"), "lut_size must be <= 255 for an ICC profile"},
      {with(4, 255, 0, "\xff"), "domain_max must be positive and finite"},
      {with(4, 2, NAN, ""), "domain_max must be positive and finite"},
      {with(4, 2, 1, "\xff"), "ICC description and copyright must be UTF-8"},
      {with(4, 2, 1, "cut \xc3"), "ICC description and copyright must be UTF-8"},
      {with(4, 2, 1, "\xe2\x28\xa1"), "ICC description and copyright must be UTF-8"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.message);
    expect_error<std::invalid_argument>([&] { write_icc(empty, nowhere, c.options); }, c.message);
  }
  expect_error<std::runtime_error>([&] { write_icc(empty, nowhere); }, "No calibration loaded.");
  expect_error<std::runtime_error>([&] { write_icc(solver, nowhere); },
                                   "Failed to open file for writing: " + nowhere);
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace spectrova::testing
