/*
 * Checks that every LUT and profile writer, the processor builder and check_lut_domain refuse a
 * domain_max that is too large, each with its own message, and that a refused call leaves no file.
 * It also checks that an exposure large enough to overflow the output is refused. Finally it
 * checks that require_finite rejects infinities and NaN but accepts large, negative and very small
 * finite floats.
 */
#include "lut/lattice.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lut_fixture.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::testing {
namespace {

// A domain over which the calibration overflows single precision (from
// about 1e13 for this camera's tone curve) or that single precision cannot
// state is refused by every LUT and profile writer before any work, and no
// file is left.
TEST_F(LutTest, EveryWriterRefusesADomainItsValuesCannotHold) {
  const Solver solver = camera();
  using Write = std::function<void(const LutOptions&)>;
  // Each entry takes only the options. The processor and check entries write nothing, so at most
  // three files can remain at the end.
  const std::vector<std::pair<std::string, Write>> writers = {
      {"cube", [&](const LutOptions& o) { write_cube(solver, path("c.cube"), 3, "t", o); }},
      {"clf", [&](const LutOptions& o) { write_clf(solver, path("c.clf"), 3, "t", o); }},
      {"icc",
       [&](const LutOptions& o) {
         // IccOptions carries its own domain_max, so the case's value is copied over for the
         // profile to face the same domain.
         IccOptions icc;
         icc.lut_size = 3;
         icc.domain_max = o.domain_max;
         write_icc(solver, path("c.icc"), icc);
       }},
      {"processor", [&](const LutOptions& o) { create_lut(solver, 3, o); }},
      {"check", [&](const LutOptions& o) { check_lut_domain(solver, o); }},
  };
  struct Case {
    double domain_max;
    std::string message;
  };
  // The first two cases fit in a float, but the calibration's output overflows. The last two
  // exceed the largest float32 themselves, so the message names that limit instead.
  const std::vector<Case> cases = {
      {1e15, "domain_max 1e+15 makes the calibration's output non-finite"},
      {1e30, "domain_max 1e+30 makes the calibration's output non-finite"},
      {3.5e38, "domain_max must be at most 3.40282e+38, the largest float32"},
      {1e300, "domain_max must be at most 3.40282e+38, the largest float32"},
  };
  for (const auto& [name, write] : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " " + c.message);
      LutOptions options;
      options.domain_max = c.domain_max;
      expect_error<std::invalid_argument>([&] { write(options); }, c.message);
    }
    // A wide domain the calibration holds is written.
    LutOptions wide;
    wide.domain_max = 1e4;
    EXPECT_NO_THROW(write(wide)) << name;
  }
  // Refused cases leave nothing, so only the file writers' three wide-domain files remain. Each
  // writer reuses one path. The list is sorted so the check does not depend on listing order.
  std::vector<std::string> written = files();
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"c.clf", "c.cube", "c.icc"}));
}

// The encoding follows the calibration: its overflow counts too.
TEST_F(LutTest, AnEncodingThatOverflowsIsRefused) {
  const Solver solver = camera();
  LutOptions options;
  options.domain_max = 1e4;
  options.encoding = OutputEncoding::acescct;
  // Domain 1e4 alone is accepted above, so here the 1e36 exposure drives the output past float
  // range. The message still names domain_max.
  options.exposure_scale = 1e36;
  expect_error<std::invalid_argument>([&] { write_cube(solver, path("c.cube"), 3, "t", options); },
                                      "domain_max 10000 makes the calibration's output non-finite");
  EXPECT_TRUE(files().empty());
}

TEST(Lattice, ATableWithANonFiniteValueIsAnError) {
  const float inf = std::numeric_limits<float>::infinity();
  // One bad value sits at index 2 among finite ones, so the whole table must be scanned.
  for (const float bad : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
    const std::vector<float> table = {0.0f, 1.0f, bad, 0.5f};
    expect_error<std::runtime_error>(
        [&] { detail::require_finite(table.data(), table.size(), "The LUT"); },
        "The LUT holds a non-finite value");
  }
  // Minus the largest float and the subnormal 1e-40f are both finite, so only non-finite values
  // are refused, whatever their size.
  const std::vector<float> finite = {0.0f, -std::numeric_limits<float>::max(), 1e-40f};
  EXPECT_NO_THROW(detail::require_finite(finite.data(), finite.size(), "The LUT"));
}

}  // namespace
}  // namespace spectrova::testing
