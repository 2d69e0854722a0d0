#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lut_fixture.hpp"
#include "resource_limit.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) lines.push_back(text.substr(start));  // an unterminated last line
  return lines;
}

// With the curve y = x + 1e-6 and matrix rows that each sum to 1, every output
// is the mix of the lattice values plus 0.000001.
TEST_F(LutTest, CubeOfSizeTwoListsTheCornersRedFastest) {
  const Solver solver = model({0, 1, 0, 0}, {1.5, -0.5, 0, 0, 1, 0, -0.25, 0, 1.25});
  const std::vector<std::string> data = {"0.000001 0.000001 0.000001",   // black
                                         "1.500001 0.000001 -0.249999",  // red
                                         "-0.499999 1.000001 0.000001",  // green
                                         "1.000001 1.000001 -0.249999",  // yellow
                                         "0.000001 0.000001 1.250001",   // blue
                                         "1.500001 0.000001 1.000001",   // magenta
                                         "-0.499999 1.000001 1.250001",  // cyan
                                         "1.000001 1.000001 1.000001"};  // white
  const std::vector<std::string> header = {"# spectrova output encoding: Linear Rec.709 (sRGB)",
                                           "LUT_3D_SIZE 2", "DOMAIN_MIN 0.0 0.0 0.0",
                                           "DOMAIN_MAX 1.0 1.0 1.0"};

  write_cube(solver, path("plain.cube"), 2, "");
  std::vector<std::string> expected = header;
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(lines_of(read_file(path("plain.cube"))), expected);

  write_cube(solver, path("titled.cube"), 2, "my camera 'A'");
  expected.insert(expected.begin(), "TITLE \"my camera 'A'\"");
  EXPECT_EQ(lines_of(read_file(path("titled.cube"))), expected);
}

TEST_F(LutTest, CubeHasOneLinePerEntryAndEndsWithALineFeed) {
  const Solver solver = camera();
  for (const int n : {3, 5}) {
    for (const std::string title : {"", "t"}) {
      write_cube(solver, path("c.cube"), n, title);
      const std::string text = read_file(path("c.cube"));
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
      const std::vector<std::string> lines = lines_of(text);
      EXPECT_EQ(lines.size(), (title.empty() ? 4u : 5u) + n * n * n) << n << " " << title;
      for (const std::string& line : lines) EXPECT_FALSE(line.empty());
      EXPECT_EQ(lines[title.empty() ? 1 : 2], "LUT_3D_SIZE " + std::to_string(n));
    }
  }
}

TEST_F(LutTest, CubeChecksSizeThenCalibrationThenPath) {
  const Solver empty;
  const Solver solver = camera();
  const std::string nowhere = path("no-such-folder/x.cube");
  const std::string here = path("x.cube");
  struct Case {
    const Solver* solver;
    int size;
    std::string path;
    std::string message;
  };
  const std::vector<Case> invalid = {
      {&empty, 1, nowhere, "lut_size must be >= 2"},
      {&solver, 1, here, "lut_size must be >= 2"},
      {&solver, 0, here, "lut_size must be >= 2"},
      {&solver, -3, here, "lut_size must be >= 2"},
      // 1291^3 entries overflow a 32-bit count.
      {&solver, 1291, here, "lut_size must be <= 1290"},
  };
  for (const Case& c : invalid) {
    expect_error<std::invalid_argument>([&] { write_cube(*c.solver, c.path, c.size, "t"); },
                                        c.message);
  }
  const std::vector<Case> failing = {
      {&empty, 2, nowhere, "No calibration loaded."},
      {&empty, 2, here, "No calibration loaded."},
      {&solver, 2, nowhere, "Failed to open file for writing: " + nowhere},
  };
  for (const Case& c : failing) {
    expect_error<std::runtime_error>([&] { write_cube(*c.solver, c.path, c.size, "t"); },
                                     c.message);
  }
  EXPECT_TRUE(files().empty());
}

// The title stands between double quotes on a line of its own: a quote or a
// line break in it would end the title early and leave a malformed file.
TEST_F(LutTest, CubeRefusesATitleThatWouldBreakItsLine) {
  const Solver empty;
  const Solver solver = camera();
  const std::string target = path("keep.cube");
  write_cube(solver, target, 2, "old");
  const std::string before = read_file(target);
  const std::string message = "Cube title must not contain a double quote or a line break";
  const std::vector<std::string> titles = {
      "\"", "my camera \"A\"", "two\nlines", "ends in CR\r", "\r\n", std::string("nul\0\"", 5)};
  for (const std::string& title : titles) {
    SCOPED_TRACE(title);
    expect_error<std::invalid_argument>([&] { write_cube(solver, target, 2, title); }, message);
    // Refused before the calibration or the path is looked at.
    expect_error<std::invalid_argument>([&] { write_cube(empty, path("no/x.cube"), 2, title); },
                                        message);
  }
  // The size is checked first.
  expect_error<std::invalid_argument>([&] { write_cube(solver, target, 1, "\""); },
                                      "lut_size must be >= 2");
  EXPECT_EQ(read_file(target), before);
  EXPECT_EQ(files(), std::vector<std::string>{"keep.cube"});
}

TEST_F(LutTest, FailedOverwriteKeepsTheExistingCube) {
  const Solver solver = camera();
  const std::string target = path("keep.cube");
  write_cube(solver, target, 2, "old");
  const std::string before = read_file(target);

  // A limit below the size of the new cube: the write comes up short.
  {
    ResourceLimit limit(RLIMIT_FSIZE, 64);
    expect_error<std::runtime_error>([&] { write_cube(solver, target, 3, "new"); },
                                     "Failed while writing file: " + target);
  }
  EXPECT_EQ(read_file(target), before);

  // A folder where the cube should go is refused before anything is written.
  fs::create_directory(path("taken.cube"));
  expect_error<std::runtime_error>([&] { write_cube(solver, path("taken.cube"), 2, ""); },
                                   "Not a regular file: " + path("taken.cube"));
  EXPECT_TRUE(fs::is_directory(path("taken.cube")));

  EXPECT_EQ(files().size(), 2u);  // no temporary file left behind
}

TEST_F(LutTest, TableBeyondTheMemoryRaisesAClearError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  const Solver solver = camera();
  {
    // 1000^3 entries of three floats need 12 GB of address space.
    ResourceLimit limit(RLIMIT_AS, rlim_t{8} << 30);
    expect_error<std::runtime_error>([&] { write_cube(solver, path("big.cube"), 1000, ""); },
                                     "Not enough memory for a LUT of size 1000");
  }
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace spectrova::testing
