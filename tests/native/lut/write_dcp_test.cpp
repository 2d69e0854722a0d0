/*
 * Tests write_dcp by parsing the written DNG camera profile back: little decodes little-endian
 * integers, DcpTest::read walks the single directory after the "IIRC" header into entries keyed by
 * tag, and matrix_of turns a nine-rational entry into a 3×3 matrix. The tests check that the
 * matrices send camera white to D50 and the illuminant's white to the neutral given by the
 * white-balance multipliers. They also check that a second light adds its own set with the lower
 * temperature first, and that options which make no profile are refused before any file appears.
 */
#include "spectrova/dcp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "expect_error.hpp"
#include "known_camera.hpp"
#include "temporary_folder.hpp"

namespace spectrova::testing {
namespace {

// One directory entry as read back: its type, count and value bytes.
struct ReadEntry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // Exactly count values of the type's size, copied from inline or from the stored offset.
  std::string bytes;
};

std::uint32_t little(const std::string& data, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int k = size - 1; k >= 0; --k) {
    value = (value << 8) | static_cast<unsigned char>(data.at(at + static_cast<std::size_t>(k)));
  }
  return value;
}

class DcpTest : public TemporaryFolderTest {
 protected:
  // A root-polynomial calibration of linear camera values, white-balanced by
  // {2.0, 1.0, 1.6}.
  static Solver raw_calibration(const KnownCamera& camera = KnownCamera(),
                                const std::array<double, 3>& multipliers = {2.0, 1.0, 1.6}) {
    // Clearing the white balance, as the refusal test does, makes write_dcp reject the solver as
    // not raw, so the multipliers set here are what a profile needs.
    Solver solver;
    solver.solve(camera.records(), SolveOptions{false, "root-polynomial", true});
    solver.set_white_balance({"as-shot", multipliers});
    return solver;
  }

  // The file's directory by tag, after checking the "IIRC" header and that
  // the tags come in ascending order.
  std::map<std::uint16_t, ReadEntry> read(const std::string& name) const {
    std::ifstream file(path(name), std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(data.substr(0, 4), "IIRC");
    // Bytes 4 to 7 give the directory's offset; its first two bytes give the entry count.
    const std::uint32_t offset = little(data, 4, 4);
    const std::uint32_t entries = little(data, offset, 2);
    std::map<std::uint16_t, ReadEntry> read;
    std::uint16_t previous = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
      // Each entry is 12 bytes: tag, type, count, then either the value itself or its offset.
      const std::size_t at = offset + 2 + 12 * i;
      const auto tag = static_cast<std::uint16_t>(little(data, at, 2));
      // Starting from 0, this also rejects a tag 0 and any repeated tag, which the map below would
      // otherwise overwrite.
      EXPECT_GT(tag, previous);
      previous = tag;
      ReadEntry entry;
      entry.type = static_cast<std::uint16_t>(little(data, at + 2, 2));
      entry.count = little(data, at + 4, 4);
      // Type 2 takes one byte per value, 3 two, 10 eight (a pair of 32-bit integers, as matrix_of
      // reads it), any other four.
      const std::size_t unit = entry.type == 2 ? 1 : entry.type == 3 ? 2 : entry.type == 10 ? 8 : 4;
      const std::size_t size = unit * entry.count;
      // Values of four bytes or fewer sit in the entry's last field; larger ones lie at the offset
      // stored there.
      const std::size_t value_at = size <= 4 ? at + 8 : little(data, at + 8, 4);
      entry.bytes = data.substr(value_at, size);
      read[tag] = entry;
    }
    // The four bytes after the last entry are the next-directory offset; zero means this is the
    // only directory.
    EXPECT_EQ(little(data, offset + 2 + 12 * entries, 4), 0u);  // one directory
    return read;
  }
};

// Reads nine 8-byte rationals in row order, each a signed 32-bit numerator over an unsigned 32-bit
// denominator; a zero denominator gives an infinity or NaN that fails the comparisons.
cv::Matx33d matrix_of(const ReadEntry& entry) {
  cv::Matx33d m;
  for (int k = 0; k < 9; ++k) {
    const auto numerator = static_cast<std::int32_t>(little(entry.bytes, 8 * k, 4));
    m.val[k] = numerator / static_cast<double>(little(entry.bytes, 8 * k + 4, 4));
  }
  return m;
}

// The forward matrix takes camera white to the D50 white, and the colour
// matrix takes the calibration illuminant's white to the raw neutral 1 / m.
TEST_F(DcpTest, TheMatricesMapWhitesAsTheConverterExpects) {
  struct Case {
    double cct;
    std::uint16_t illuminant;
    cv::Vec3d white;  // of the illuminant, Y = 1
  };
  const std::vector<Case> cases = {{2900.0, 17, {1.09850, 1.0, 0.35585}},
                                   {5000.0, 23, {0.96422, 1.0, 0.82521}},
                                   {6700.0, 21, {0.95047, 1.0, 1.08883}}};
  const Solver solver = raw_calibration();
  for (const Case& c : cases) {
    DcpOptions options;
    options.unique_camera_model = "Acme Shooter 5";
    options.profile_name = "my profile";
    options.white_cct = c.cct;
    write_dcp(solver, path("c.dcp"), options);
    const auto tags = read("c.dcp");
    // Each temperature gives the code paired with its white: 2900 K gives 17, 5000 K 23, 6700 K
    // 21.
    EXPECT_EQ(little(tags.at(50778).bytes, 0, 2), c.illuminant) << c.cct;
    // The model name is stored with its terminating NUL: 14 characters plus one byte.
    EXPECT_EQ(tags.at(50708).bytes, std::string("Acme Shooter 5", 15));
    EXPECT_EQ(tags.count(50942), 0u);  // no copyright given
    const cv::Vec3d d50 = matrix_of(tags.at(50964)) * cv::Vec3d(1.0, 1.0, 1.0);
    EXPECT_NEAR(cv::norm(d50 - cv::Vec3d(0.96422, 1.0, 0.82521)), 0.0, 3e-4) << c.cct;
    // Multipliers {2.0, 1.0, 1.6} give the neutral 1/m = (0.5, 1, 0.625), compared as ratios to
    // green so that only its direction is tested.
    const cv::Vec3d neutral = matrix_of(tags.at(50721)) * c.white;
    EXPECT_NEAR(neutral[0] / neutral[1], 0.5, 0.005) << c.cct;
    EXPECT_NEAR(neutral[2] / neutral[1], 0.625, 0.005) << c.cct;
    EXPECT_EQ(tags.at(50938).count, 90u * 30u * 3u);
    EXPECT_EQ(tags.count(50940), 0u);  // no ProfileToneCurve
  }
}

// A dual-illuminant profile: each light's set from its own calibration, the
// lower temperature first whichever calibration is the main one; the
// exposure offset is the main calibration's.
TEST_F(DcpTest, ADualIlluminantProfileHoldsEachLightLowerTemperatureFirst) {
  const cv::Vec3d white_a(1.09850, 1.0, 0.35585);
  const cv::Vec3d white_d65(0.95047, 1.0, 1.08883);
  const cv::Vec3d d50(0.96422, 1.0, 0.82521);
  KnownCamera daylight_camera;
  daylight_camera.matrix = {1.3, -0.25, -0.05, -0.15, 1.2, -0.05, 0.0, -0.3, 1.3};
  const Solver tungsten = raw_calibration(KnownCamera(), {2.0, 1.0, 1.6});
  const Solver daylight = raw_calibration(daylight_camera, {1.5, 1.0, 2.2});
  DcpOptions single;
  single.unique_camera_model = "Acme Shooter 5";
  single.white_cct = 6400.0;
  // A single-light profile first, showing that the second set's tags appear only with
  // second_light.
  write_dcp(daylight, path("single.dcp"), single);
  const auto one = read("single.dcp");
  for (const std::uint16_t second_tag : {50722, 50779, 50939, 50965}) {
    EXPECT_EQ(one.count(second_tag), 0u) << second_tag;
  }
  struct Case {
    const Solver* main;
    double main_cct;
    const Solver* second;
    double second_cct;
  };
  // Both orders of main and second, so the lower temperature must come first whichever calibration
  // is main.
  const std::vector<Case> cases = {{&daylight, 6400.0, &tungsten, 2900.0},
                                   {&tungsten, 2900.0, &daylight, 6400.0}};
  for (const Case& c : cases) {
    DcpOptions options = single;
    options.white_cct = c.main_cct;
    options.second_light = DcpLight{*c.second, c.second_cct};
    write_dcp(*c.main, path("dual.dcp"), options);
    const auto tags = read("dual.dcp");
    // In both orders the first illuminant is A (2900 K) and the second D65 (6400 K).
    EXPECT_EQ(little(tags.at(50778).bytes, 0, 2), 17) << c.main_cct;  // A
    EXPECT_EQ(little(tags.at(50779).bytes, 0, 2), 21) << c.main_cct;  // D65
    struct Light {
      std::uint16_t color, forward, hue_sat;
      cv::Vec3d white;
      cv::Vec3d neutral;  // 1 / multipliers
    };
    const std::vector<Light> lights = {{50721, 50964, 50938, white_a, {0.5, 1.0, 0.625}},
                                       {50722, 50965, 50939, white_d65, {1 / 1.5, 1.0, 1 / 2.2}}};
    for (const Light& light : lights) {
      const cv::Vec3d white = matrix_of(tags.at(light.forward)) * cv::Vec3d(1.0, 1.0, 1.0);
      EXPECT_NEAR(cv::norm(white - d50), 0.0, 3e-4) << light.forward;
      const cv::Vec3d neutral = matrix_of(tags.at(light.color)) * light.white;
      EXPECT_NEAR(neutral[0] / neutral[1], light.neutral[0], 0.005) << light.color;
      EXPECT_NEAR(neutral[2] / neutral[1], light.neutral[2], 0.005) << light.color;
      EXPECT_EQ(tags.at(light.hue_sat).count, 90u * 30u * 3u) << light.hue_sat;
    }
    // The two cameras' sets differ: each light has its own calibration.
    EXPECT_GT(cv::norm(matrix_of(tags.at(50964)) - matrix_of(tags.at(50965))), 0.01);
    EXPECT_NE(tags.at(50938).bytes, tags.at(50939).bytes);
    DcpOptions main_alone = single;
    main_alone.white_cct = c.main_cct;
    write_dcp(*c.main, path("main.dcp"), main_alone);
    // The dual profile's exposure offset must equal that of the main calibration written alone.
    EXPECT_EQ(tags.at(51109).bytes, read("main.dcp").at(51109).bytes) << c.main_cct;
  }
}

// A missing calibration raises runtime_error; everything else that makes no profile raises
// invalid_argument.
TEST_F(DcpTest, WhatMakesNoProfileIsRefused) {
  DcpOptions named;
  named.unique_camera_model = "Acme";
  Solver empty;
  expect_error<std::runtime_error>([&] { write_dcp(empty, path("c.dcp"), named); },
                                   "No calibration loaded.");
  Solver not_raw = raw_calibration();
  not_raw.set_white_balance({});
  expect_error<std::invalid_argument>(
      [&] { write_dcp(not_raw, path("c.dcp"), named); },
      "A DNG camera profile needs a calibration of raw files.");
  struct Case {
    DcpOptions options;
    std::string message;
  };
  DcpOptions unnamed;
  DcpOptions cold = named;
  cold.white_cct = 0.0;
  DcpOptions unknown = named;
  unknown.white_cct = std::numeric_limits<double>::quiet_NaN();
  DcpOptions nul = named;
  nul.copyright = std::string("a\0b", 3);
  DcpOptions coarse = named;
  coarse.saturation_divisions = 1;
  Solver raw_second = raw_calibration();
  Solver not_raw_second = raw_calibration();
  not_raw_second.set_white_balance({});
  DcpOptions same_light = named;
  same_light.white_cct = 6400.0;
  // 6400 K and 6600 K are both nearest D65, so the two lights would share one standard illuminant.
  same_light.second_light = DcpLight{raw_second, 6600.0};
  DcpOptions no_temperature = named;
  // A DcpLight given only a calibration has no usable temperature and is refused like a bad
  // white_cct.
  no_temperature.second_light = DcpLight{raw_second};
  DcpOptions second_not_raw = named;
  second_not_raw.second_light = DcpLight{not_raw_second, 2900.0};
  const std::vector<Case> cases = {
      {unnamed, "A DNG camera profile needs the camera's unique model name."},
      {cold, "white_cct must be a finite temperature above 0."},
      {unknown, "white_cct must be a finite temperature above 0."},
      {nul, "A DNG camera profile's texts hold no NUL character."},
      {coarse, "A hue-saturation map needs at least 2 divisions of each."},
      {same_light,
       "A dual-illuminant profile needs two lights nearest different standard illuminants (A, "
       "D50, D55, D65, D75); both are nearest D65 (6400 K and 6600 K)."},
      {no_temperature, "second_light.white_cct must be a finite temperature above 0."},
      {second_not_raw, "A DNG camera profile needs a calibration of raw files."},
  };
  // Every case uses a valid raw calibration, so each message comes from the options alone.
  const Solver solver = raw_calibration();
  for (const Case& c : cases) {
    expect_error<std::invalid_argument>([&] { write_dcp(solver, path("c.dcp"), c.options); },
                                        c.message);
  }
  // No refusal left c.dcp or any other file.
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace spectrova::testing
