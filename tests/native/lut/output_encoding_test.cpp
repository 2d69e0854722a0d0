/*
 * Tests the output encodings. Names and aliases must map both ways, unknown names must be refused
 * with the list of choices, and both exporters must refuse bad exposure or domain options. For
 * every available encoding, the cube's entries, the processor's lookups and OpenColorIO's own
 * reading of the cube must agree at the lattice points. Further tests check exposure scaling, the
 * reach of a wider domain, and that encode_output matches what create_lut applies after its table.
 */
#include "lut/output_encoding.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include "lut_fixture.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::testing {
namespace {

namespace OCIO = OCIO_NAMESPACE;

// Canonical names in the enum's order, which the listing check below relies on.
const std::vector<std::pair<OutputEncoding, std::string>> kEncodings = {
    {OutputEncoding::scene_linear_srgb, "Linear Rec.709 (sRGB)"},
    {OutputEncoding::srgb_display, "sRGB - Texture"},
    {OutputEncoding::rec709_display, "Camera Rec.709"},
    {OutputEncoding::acescg, "ACEScg"},
    {OutputEncoding::acescct, "ACEScct"}};

// The cube's data lines as numbers, after the header lines.
std::vector<cv::Vec3f> cube_entries(const std::string& text, int header_lines) {
  std::istringstream in(text);
  std::string line;
  // The header length depends on what the writer put before the data, such as a title line, so
  // callers pass it. A wrong count misaligns or empties the entries, which the size checks catch.
  for (int i = 0; i < header_lines; ++i) std::getline(in, line);
  std::vector<cv::Vec3f> entries;
  // Reading stops at the first token that is not a number or at the end of the text.
  for (cv::Vec3f v; in >> v[0] >> v[1] >> v[2];) entries.push_back(v);
  return entries;
}

// The lattice points of an N-cube over [0, domain_max], in file order.
cv::Mat lattice_points(int n, float domain_max) {
  cv::Mat points(1, n * n * n, CV_32FC3);
  for (int k = 0; k < n * n * n; ++k) {
    points.at<cv::Vec3f>(0, k) =
        cv::Vec3f(k % n, k / n % n, k / (n * n)) * (domain_max / float(n - 1));
  }
  return points;
}

TEST(OutputEncoding, NamesRoundTripAndUnknownNamesAreRefused) {
  for (const auto& [encoding, name] : kEncodings) {
    EXPECT_EQ(output_encoding_name(encoding), name);
    EXPECT_EQ(output_encoding_from_name(name), encoding);
  }
  // Earlier spellings, OpenColorIO's short aliases, and either in another case.
  const std::vector<std::pair<std::string, OutputEncoding>> aliases = {
      {"scene-linear", OutputEncoding::scene_linear_srgb},
      {"linear", OutputEncoding::scene_linear_srgb},
      {"LIN_REC709", OutputEncoding::scene_linear_srgb},
      {"srgb", OutputEncoding::srgb_display},
      {"sRGB", OutputEncoding::srgb_display},
      {"srgb_tx", OutputEncoding::srgb_display},
      {"SRGB - TEXTURE", OutputEncoding::srgb_display},
      {"rec709", OutputEncoding::rec709_display},
      {"rec709_camera", OutputEncoding::rec709_display},
      {"acescg", OutputEncoding::acescg},
      {"lin_ap1", OutputEncoding::acescg},
      {"acescct", OutputEncoding::acescct},
      {"AcesCct_Ap1", OutputEncoding::acescct}};
  // Aliases match regardless of case, as the mixed spellings show.
  for (const auto& [alias, encoding] : aliases) {
    EXPECT_EQ(output_encoding_from_name(alias), encoding) << alias;
  }
  // The listing holds each encoding once, in the enum's order, with the names above.
  const std::vector<OutputEncodingNames> listed = output_encodings();
  // Asserted rather than expected, so the indexing below stays within both vectors.
  ASSERT_EQ(listed.size(), kEncodings.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].encoding, kEncodings[i].first);
    EXPECT_EQ(listed[i].name, kEncodings[i].second);
    // Every alias the listing gives must resolve back to the same entry's encoding.
    for (const std::string& alias : listed[i].aliases) {
      EXPECT_EQ(output_encoding_from_name(alias), listed[i].encoding) << alias;
    }
  }
  // Near misses such as "lin" and "acescc" are refused. The message lists the five canonical
  // names.
  for (const std::string bad : {"", "sRGB - Display", "lin", "acescc", "Linear Rec.709"}) {
    expect_error<std::invalid_argument>(
        [&] { output_encoding_from_name(bad); },
        "Unknown encoding: " + bad +
            " (choose Linear Rec.709 (sRGB), sRGB - Texture, Camera Rec.709, ACEScg or "
            "ACEScct, or an alias of one)");
  }
}

TEST_F(LutTest, BadOptionsAreRefusedByBothExporters) {
  const Solver solver = camera();
  struct Case {
    LutOptions options;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The fields in order are encoding, exposure_scale and domain_max. Zero and NaN exposure, and
  // negative and infinite domains, are each refused.
  const std::vector<Case> cases = {
      {{OutputEncoding::srgb_display, 0.0, 1.0}, "exposure_scale must be positive and finite"},
      {{OutputEncoding::srgb_display, nan, 1.0}, "exposure_scale must be positive and finite"},
      {{OutputEncoding::srgb_display, 1.0, -2.0}, "domain_max must be positive and finite"},
      {{OutputEncoding::srgb_display, 1.0, HUGE_VAL}, "domain_max must be positive and finite"}};
  for (const Case& c : cases) {
    expect_error<std::invalid_argument>(
        [&] { write_cube(solver, path("bad.cube"), 3, "", c.options); }, c.message);
    expect_error<std::invalid_argument>([&] { create_lut(solver, 3, c.options); }, c.message);
  }
  // No bad.cube may remain after any refusal.
  EXPECT_TRUE(files().empty());
}

// At the lattice points the processor's exact encoding and the cube's baked one
// agree; a cube read back by OpenColorIO's own reader gives the same again.
TEST_F(LutTest, EveryEncodingAgreesBetweenCubeProcessorAndOpenColorIOReader) {
  const Solver solver = camera();
  const int n = 5;
  for (const auto& [encoding, name] : kEncodings) {
    // Encodings that output_encoding_available reports as unavailable are skipped.
    if (!output_encoding_available(encoding)) continue;
    for (const double domain_max : {1.0, 4.0}) {
      // Exposure 0.75 with domains 1 and 4 checks the encoding on scaled and wider inputs.
      const LutOptions options{encoding, 0.75, domain_max};
      // A name of its own per cube: OpenColorIO caches what it has read by path.
      const std::string file = path(name + std::to_string(static_cast<int>(domain_max)) + ".cube");
      write_cube(solver, file, n, "t", options);
      const std::string text = read_file(file);
      // Every cube says what its entries hold, the default scene-linear too.
      EXPECT_NE(text.find("# spectrova output encoding: " + name + "\n"), std::string::npos);
      // The unit domain is expected as "1.0" and the wider one as "4", exactly as written.
      const std::string high = domain_max == 1.0 ? "1.0" : "4";
      EXPECT_NE(text.find("DOMAIN_MAX " + high + " " + high + " " + high + "\n"),
                std::string::npos);
      // Five header lines come before these cubes' data.
      const std::vector<cv::Vec3f> entries = cube_entries(text, 5);
      ASSERT_EQ(entries.size(), static_cast<size_t>(n * n * n));

      // Points in file order, so index k lines up with entries[k].
      const cv::Mat points = lattice_points(n, static_cast<float>(domain_max));
      const cv::Mat looked_up = apply_lut(points, create_lut(solver, n, options));
      OCIO::FileTransformRcPtr read_back = OCIO::FileTransform::Create();
      read_back->setSrc(file.c_str());
      // At lattice points, linear interpolation returns the stored entries, so OpenColorIO's
      // reading must match them.
      read_back->setInterpolation(OCIO::INTERP_LINEAR);
      const cv::Mat from_file = apply_lut(points, detail::cpu_processor(read_back));
      for (int k = 0; k < n * n * n; ++k) {
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(looked_up.at<cv::Vec3f>(0, k)[c], entries[k][c], 2e-5f) << name << ' ' << k;
          EXPECT_NEAR(from_file.at<cv::Vec3f>(0, k)[c], entries[k][c], 2e-5f) << name << ' ' << k;
        }
      }
    }
  }
}

// The exposure scales the scene-linear output before any encoding; the wider
// domain samples the calibration beyond 1 where the unit domain clamps.
TEST_F(LutTest, ExposureScalesAndAWiderDomainReachesBeyondOne) {
  const Solver solver = camera();
  const int n = 9;
  write_cube(solver, path("plain.cube"), n, "");
  // With a scene-linear encoding, exposure 0.5 must exactly halve every entry of the default cube.
  write_cube(solver, path("half.cube"), n, "", {OutputEncoding::scene_linear_srgb, 0.5, 1.0});
  // These cubes have no title, so only three header lines come before the data.
  const std::vector<cv::Vec3f> plain = cube_entries(read_file(path("plain.cube")), 3);
  const std::vector<cv::Vec3f> half = cube_entries(read_file(path("half.cube")), 3);
  ASSERT_EQ(plain.size(), half.size());
  for (size_t k = 0; k < plain.size(); ++k) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(half[k][c], 0.5f * plain[k][c], 1e-6f) << k;
  }

  const cv::Vec3d bright(3.0, 2.0, 2.5);
  // The calibration evaluated in double at an input beyond 1, as the reference.
  const cv::Vec3d truth =
      solver.infer(cv::Mat(1, 1, CV_64FC3, const_cast<cv::Vec3d*>(&bright))).at<cv::Vec3d>(0, 0);
  const cv::Mat input(1, 1, CV_32FC3, cv::Scalar(3.0, 2.0, 2.5));
  // Domain 4 covers the input 3.0, so the 65-point lookup must come within 1% of the reference.
  const cv::Vec3f wide =
      apply_lut(input, create_lut(solver, 65, {OutputEncoding::scene_linear_srgb, 1.0, 4.0}))
          .at<cv::Vec3f>(0, 0);
  // The default unit domain clamps inputs at 1, so its result must land more than 0.5 away.
  const cv::Vec3f unit = apply_lut(input, create_lut(solver, 65)).at<cv::Vec3f>(0, 0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(wide[c], truth[c], 0.01 * std::abs(truth[c])) << c;
  EXPECT_GT(cv::norm(cv::Vec3d(unit) - truth), 0.5);
}

}  // namespace
}  // namespace spectrova::testing

namespace spectrova::testing {
namespace {

// encode_output gives exactly what follows the table in create_lut: at a
// lattice point, the processor's output is the encoded calibration.
TEST_F(LutTest, EncodeOutputIsWhatFollowsTheTable) {
  const Solver solver = camera();
  // With 5 points over the unit domain the spacing is 0.25, so (0.75, 0.25, 0.5) is a lattice
  // point and the lookup needs no interpolation.
  const cv::Mat point(1, 1, CV_64FC3, cv::Scalar(0.75, 0.25, 0.5));
  for (const char* name : {"Linear Rec.709 (sRGB)", "sRGB - Texture", "Camera Rec.709"}) {
    LutOptions options;
    options.encoding = output_encoding_from_name(name);
    options.exposure_scale = 0.8;
    cv::Mat exact;
    // Converted to float because encode_output accepts only CV_32FC3, as the last check shows.
    solver.infer(point).convertTo(exact, CV_32F);
    encode_output(exact, options);
    cv::Mat looked_up = apply_lut(cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.75, 0.25, 0.5)),
                                  create_lut(solver, 5, options));
    EXPECT_LE(cv::norm(exact, looked_up, cv::NORM_INF), 1e-6) << name;
  }
  cv::Mat wrong(1, 1, CV_64FC3);
  // A double image is refused with the type message.
  expect_error<std::invalid_argument>([&] { encode_output(wrong, LutOptions{}); },
                                      "Image must be CV_32FC3.");
}

}  // namespace
}  // namespace spectrova::testing
