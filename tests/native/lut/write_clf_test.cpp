/*
 * Tests write_clf. A 33-point CLF written from the fixture's camera calibration is read back
 * through OpenColorIO's FileTransform and run over 216 camera values lying between lattice points.
 * The result is compared with the solver's own output after encode_output, and the file's text is
 * scanned for its name, its description and the order of its process nodes. A second test checks
 * that option, size, calibration and path errors come in that order and leave no file.
 */
#include <set>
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

// One parameter set: the options passed to write_clf, the expected leading process nodes and the
// largest allowed per-channel difference.
struct ClfCase {
  LutOptions options;
  std::vector<std::string> first_nodes;  // the process nodes, in order, up to the lattice
  double tolerance;                      // of the lattice against the exact output
};

class ClfTest : public LutTest, public ::testing::WithParamInterface<ClfCase> {};

// Read back by OpenColorIO's FileTransform, the list gives the calibration
// evaluated exactly and then encoded, up to the lattice's interpolation.
TEST_P(ClfTest, FileTransformGivesTheEncodedCalibration) {
  const Solver solver = camera();
  const LutOptions& options = GetParam().options;
  write_clf(solver, path("c.clf"), 33, "my camera", options);

  OCIO::FileTransformRcPtr file = OCIO::FileTransform::Create();
  file->setSrc(path("c.clf").c_str());
  file->setInterpolation(OCIO::INTERP_LINEAR);
  const OCIO::ConstCPUProcessorRcPtr read =
      OCIO::Config::CreateRaw()->getProcessor(file)->getDefaultCPUProcessor();

  // A 6×6×6 grid with i = r + 6g + 36b, shifted off the grid lines by 0.3, 0.6 and 0.45 of a step;
  // with domain_max 4, i = 0 gives (0.2, 0.4, 0.3), and the last point stays below domain_max.
  cv::Mat camera_rgb(1, 216, CV_64FC3);
  for (int i = 0; i < 216; ++i) {
    // Between the lattice points, within the domain.
    camera_rgb.at<cv::Vec3d>(i) =
        cv::Vec3d((i % 6) + 0.3, (i / 6 % 6) + 0.6, (i / 36) + 0.45) / 6.0 * options.domain_max;
  }
  cv::Mat exact;
  // The reference is built in float, the type of the packed pixels below, and encoded with the
  // same options as the file.
  solver.infer(camera_rgb).convertTo(exact, CV_32F);
  encode_output(exact, options);
  cv::Mat looked_up;
  camera_rgb.convertTo(looked_up, CV_32F);
  OCIO::PackedImageDesc pixels(looked_up.ptr<float>(), 216, 1, 3);
  read->apply(pixels);
  // (The sRGB curve's steep toe magnifies the lattice's error near black.)
  EXPECT_LT(cv::norm(looked_up, exact, cv::NORM_INF), GetParam().tolerance);

  const std::string text = read_file(path("c.clf"));
  EXPECT_NE(text.find("name=\"my camera\""), std::string::npos);
  EXPECT_NE(text.find("<Description>Camera RGB to " + output_encoding_name(options.encoding) +
                      ", by spectrova</Description>"),
            std::string::npos);
  // The process nodes' element names, in order.
  const std::set<std::string> kinds = {"Matrix", "LUT1D", "LUT3D", "Range", "Exponent", "Log"};
  std::vector<std::string> nodes;
  // Closing tags start with '/' and other elements are not in kinds, so only process-node openings
  // count; scanning stops once enough are found, so later nodes go uncompared.
  for (std::size_t at = text.find('<');
       at != std::string::npos && nodes.size() < GetParam().first_nodes.size();
       at = text.find('<', at + 1)) {
    // The element name runs from after '<' to the first space or '>'.
    const std::string name = text.substr(at + 1, text.find_first_of(" >", at) - at - 1);
    if (kinds.count(name)) nodes.push_back(name);
  }
  EXPECT_EQ(nodes, GetParam().first_nodes);
}

LutOptions with(OutputEncoding encoding, double exposure_scale, double domain_max) {
  LutOptions options;
  options.encoding = encoding;
  options.exposure_scale = exposure_scale;
  options.domain_max = domain_max;
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ClfTest,
    ::testing::Values(
        ClfCase{with(OutputEncoding::scene_linear_srgb, 1, 1), {"LUT1D", "LUT3D"}, 5e-3},
        ClfCase{with(OutputEncoding::srgb_display, 0.5, 4),
                {"Matrix", "LUT1D", "LUT3D", "Matrix"},
                2e-2},
        ClfCase{with(OutputEncoding::acescct, 1, 1), {"LUT1D", "LUT3D", "Matrix"}, 5e-3}));

// Each call also carries a failing argument for every later check, so its message proves which
// check runs first: a zero domain_max beats size 1 and the empty solver, and size 1 beats the
// empty solver.
TEST_F(LutTest, ClfChecksOptionsThenSizeThenCalibrationThenPath) {
  const Solver empty;
  const Solver solver = camera();
  const std::string nowhere = path("no-such-folder/x.clf");
  expect_error<std::invalid_argument>(
      [&] { write_clf(empty, nowhere, 1, "t", with(OutputEncoding::srgb_display, 1, 0)); },
      "domain_max must be positive and finite");
  expect_error<std::invalid_argument>([&] { write_clf(empty, nowhere, 1, "t"); },
                                      "lut_size must be >= 2");
  expect_error<std::runtime_error>([&] { write_clf(empty, nowhere, 2, "t"); },
                                   "No calibration loaded.");
  expect_error<std::runtime_error>([&] { write_clf(solver, nowhere, 2, "t"); },
                                   "Failed to open file for writing: " + nowhere);
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace spectrova::testing
