#include "io/colour_tags.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "common/lcms.hpp"
#include "icc_header.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::testing {
namespace {

using detail::ProfileColour;

using detail::LcmsCurve;
using detail::LcmsProfile;
using detail::LcmsTransform;

struct Xy {
  double x, y;
};

struct CurvePoint {
  double encoded, linear;
};

// Each encoding as its standard publishes it: primaries and white as CIE xy
// (BT.709 / IEC 61966-2-1; ACES AP1 with the ACES white), points of its
// decoding curve, PNG's cICP code points from H.273, and what our own
// reading of an embedded profile makes of it.
struct Encoding {
  OutputEncoding encoding;
  std::array<Xy, 4> primaries_and_white;
  std::vector<CurvePoint> curve;
  std::optional<std::array<unsigned char, 4>> cicp;
  ProfileColour judged;
};

constexpr std::array<Xy, 4> kRec709 = {
    {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}}};
constexpr std::array<Xy, 4> kAp1 = {
    {{0.713, 0.293}, {0.165, 0.830}, {0.128, 0.044}, {0.32168, 0.33767}}};

const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> table = {
      // sRGB: 0.5 is 0.214 of linear light; 0.04045 ends the straight toe (/ 12.92).
      {OutputEncoding::srgb_display,
       kRec709,
       {{0.5, 0.214041}, {0.04045, 0.04045 / 12.92}, {1.0, 1.0}},
       std::array<unsigned char, 4>{1, 13, 0, 1},
       ProfileColour::camera_like},
      {OutputEncoding::scene_linear_srgb,
       kRec709,
       {{0.5, 0.5}, {0.18, 0.18}},
       std::array<unsigned char, 4>{1, 8, 0, 1},
       ProfileColour::camera_like},
      // BT.709's camera curve inverted: 0.5 is 0.2596; below 0.081 the toe is
      // straight (/ 4.5). (At 0.081 itself the published constants' two pieces
      // differ by 5e-5.) No cICP: viewers show H.273's transfer 1 as a display
      // power of 2.4, not as this curve.
      {OutputEncoding::rec709_display,
       kRec709,
       {{0.5, 0.259589}, {0.08, 0.08 / 4.5}},
       std::nullopt,
       ProfileColour::camera_like},
      {OutputEncoding::acescg,
       kAp1,
       {{0.5, 0.5}, {0.18, 0.18}},
       std::nullopt,
       ProfileColour::other_rgb},
      // ACEScct: its break point 0.1552511 is 2^-7 of linear light, 0.4135884
      // is mid grey 0.18, the toe is straight below the break; the profile's
      // curve stops at 1.
      {OutputEncoding::acescct,
       kAp1,
       {{0.155251141552511, 0.0078125},
        {0.1, 0.002570574},
        {0.4135884024924423, 0.18},
        {0.5, 0.514057},
        {0.6, 1.0}},
       std::nullopt,
       ProfileColour::other_rgb},
  };
  return table;
}

class ColourTagsTest : public ::testing::TestWithParam<Encoding> {
 protected:
  // The encoding's profile as LittleCMS reads it from the bytes we embed.
  LcmsProfile profile() const {
    const std::vector<unsigned char> bytes = detail::icc_profile(GetParam().encoding);
    return LcmsProfile(
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  }
};

std::string description(void* profile) {
  char text[256] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  return text;
}

// Encoded RGB through the profile to CIE XYZ (LittleCMS's D50 connection
// space, relative colorimetric), and XYZ back to encoded RGB.
cmsCIEXYZ to_xyz(void* profile, const std::array<double, 3>& rgb) {
  const LcmsProfile xyz(cmsCreateXYZProfile());
  const LcmsTransform transform(cmsCreateTransform(profile, TYPE_RGB_DBL, xyz.get(), TYPE_XYZ_DBL,
                                                   INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
  cmsCIEXYZ result{};
  cmsDoTransform(transform.get(), rgb.data(), &result, 1);
  return result;
}

std::array<double, 3> from_xyz(void* profile, const cmsCIEXYZ& value) {
  const LcmsProfile xyz(cmsCreateXYZProfile());
  const LcmsTransform transform(cmsCreateTransform(xyz.get(), TYPE_XYZ_DBL, profile, TYPE_RGB_DBL,
                                                   INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
  std::array<double, 3> rgb{};
  cmsDoTransform(transform.get(), &value, rgb.data(), 1);
  return rgb;
}

TEST_P(ColourTagsTest, ProfileIsAnRgbDisplayProfileNamedAfterTheEncoding) {
  const LcmsProfile read = profile();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(cmsGetColorSpace(read.get()), cmsSigRgbData);
  EXPECT_EQ(cmsGetPCS(read.get()), cmsSigXYZData);
  EXPECT_GE(cmsGetProfileVersion(read.get()), 4.0);
  EXPECT_EQ(description(read.get()), "spectrova " + output_encoding_name(GetParam().encoding));
  // Dated alike at every write, so that the same picture gives the same file,
  // and without a profile ID, an MD5 that the fixed date would not match.
  EXPECT_EQ(creation_date(read.get()), (std::array<int, 6>{2000, 1, 1, 0, 0, 0}));
  EXPECT_FALSE(has_profile_id(read.get()));
}

// The primaries and the white, each through the profile to D50 and adapted
// back (Bradford, LittleCMS's own) to the encoding's white, land on the
// standard's chromaticities.
TEST_P(ColourTagsTest, PrimariesAndWhiteComeBackAsPublished) {
  const LcmsProfile read = profile();
  ASSERT_NE(read, nullptr);
  const Xy white = GetParam().primaries_and_white[3];
  cmsCIEXYZ white_xyz;
  const cmsCIExyY white_xyy = {white.x, white.y, 1.0};
  cmsxyY2XYZ(&white_xyz, &white_xyy);
  const std::array<std::array<double, 3>, 4> colours = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    SCOPED_TRACE(i);
    const cmsCIEXYZ d50 = to_xyz(read.get(), colours[i]);
    cmsCIEXYZ adapted;
    ASSERT_TRUE(cmsAdaptToIlluminant(&adapted, cmsD50_XYZ(), &white_xyz, &d50));
    cmsCIExyY xyy;
    cmsXYZ2xyY(&xyy, &adapted);
    EXPECT_NEAR(xyy.x, GetParam().primaries_and_white[i].x, 5e-4);
    EXPECT_NEAR(xyy.y, GetParam().primaries_and_white[i].y, 5e-4);
  }
}

// A grey's encoded value decodes to its luminance Y and encodes back, both
// ways through the profile.
TEST_P(ColourTagsTest, GreysFollowTheEncodingsCurveBothWays) {
  const LcmsProfile read = profile();
  ASSERT_NE(read, nullptr);
  for (const CurvePoint& point : GetParam().curve) {
    SCOPED_TRACE(point.encoded);
    const cmsCIEXYZ xyz = to_xyz(read.get(), {point.encoded, point.encoded, point.encoded});
    // ICC stores a tabulated curve (ACEScct's) as 16-bit entries: 1.5e-5 apart.
    EXPECT_NEAR(xyz.Y, point.linear, 1.5e-5 + 2e-4 * point.linear);
    if (point.linear >= 1.0) continue;  // the profile's curve clips there
    const cmsCIEXYZ* d50 = cmsD50_XYZ();
    const cmsCIEXYZ grey = {d50->X * point.linear, d50->Y * point.linear, d50->Z * point.linear};
    for (const double channel : from_xyz(read.get(), grey)) {
      EXPECT_NEAR(channel, point.encoded, 5e-4);
    }
  }
}

TEST_P(ColourTagsTest, CicpAndOurReadingOfTheProfile) {
  EXPECT_EQ(detail::cicp(GetParam().encoding), GetParam().cicp);
  const detail::ProfileVerdict verdict =
      detail::judge_profile(detail::icc_profile(GetParam().encoding));
  EXPECT_EQ(verdict.colour, GetParam().judged);
  EXPECT_EQ(verdict.description, "spectrova " + output_encoding_name(GetParam().encoding));
}

INSTANTIATE_TEST_SUITE_P(Encodings, ColourTagsTest, ::testing::ValuesIn(encodings()),
                         [](const ::testing::TestParamInfo<Encoding>& info) {
                           std::string name;
                           for (const char c : output_encoding_name(info.param.encoding)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

std::vector<unsigned char> saved(void* profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<unsigned char> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  return bytes;
}

// Profiles of inputs, made by LittleCMS, as an input's file would embed them.
TEST(JudgeProfile, NamesWhatAnEmbeddedProfileSaysOfTheValues) {
  const LcmsProfile srgb(cmsCreate_sRGBProfile());
  const LcmsProfile lab(cmsCreateLab4Profile(nullptr));
  struct Case {
    std::vector<unsigned char> bytes;
    ProfileColour colour;
  };
  const LcmsCurve gamma(cmsBuildGamma(nullptr, 2.2));
  const LcmsProfile grey(cmsCreateGrayProfile(cmsD50_xyY(), gamma.get()));
  const std::vector<Case> cases = {
      {saved(srgb.get()), ProfileColour::camera_like},
      {saved(grey.get()), ProfileColour::grey},
      {saved(lab.get()), ProfileColour::other},
      {{'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'}, ProfileColour::unreadable},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(detail::judge_profile(cases[i].bytes).colour, cases[i].colour);
  }
}

}  // namespace
}  // namespace spectrova::testing
