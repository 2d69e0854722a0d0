#include "lut/ocio_config.hpp"

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "expect_error.hpp"
#include "spectrova/lut.hpp"
#include "temporary_folder.hpp"

namespace spectrova::testing {
namespace {

namespace OCIO = OCIO_NAMESPACE;

class OcioConfigTest : public TemporaryFolderTest {
 protected:
  // The config of a camera whose cube is the identity in encoding, read back
  // from its text and looking for the cube in the scratch folder.
  OCIO::ConstConfigRcPtr identity_camera(OutputEncoding encoding) const {
    std::ofstream(path("camera.cube")) << "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n"
                                          "0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    detail::OcioConfigOptions options;
    options.lut_file = "camera.cube";
    options.encoding = encoding;
    std::istringstream text(detail::ocio_config_text(options));
    OCIO::ConfigRcPtr config = OCIO::Config::CreateFromStream(text)->createEditableCopy();
    config->setWorkingDir(path("").c_str());
    return config;
  }

  static std::vector<float> convert(const OCIO::ConstConfigRcPtr& config, const char* from,
                                    const char* to, std::vector<float> rgb) {
    config->getProcessor(from, to)->getDefaultCPUProcessor()->applyRGB(rgb.data());
    return rgb;
  }
};

const std::vector<float> kCamera = {0.02f, 0.3f, 0.85f};

// The camera's transform undoes the cube's encoding, so the encoding's own
// space, asked for by an alias tools use, gives back what the cube holds.
TEST_F(OcioConfigTest, CameraThroughItsCubesEncodingIsTheCube) {
  const std::vector<std::pair<OutputEncoding, const char*>> cases = {
      {OutputEncoding::scene_linear_srgb, "linear"},
      {OutputEncoding::srgb_display, "sRGB"},
      {OutputEncoding::rec709_display, "rec709"},
      {OutputEncoding::acescg, "lin_ap1"},
      {OutputEncoding::acescct, "ACEScct"}};
  for (const auto& [encoding, alias] : cases) {
    const std::vector<float> out = convert(identity_camera(encoding), "camera", alias, kCamera);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], kCamera[c], 2e-5) << alias << " " << c;
  }
}

// An sRGB-encoded cube reaches the reference through the sRGB curve.
TEST_F(OcioConfigTest, AnSrgbCubeIsDecodedToTheReference) {
  const std::vector<float> out =
      convert(identity_camera(OutputEncoding::srgb_display), "camera", "scene_linear", kCamera);
  for (int c = 0; c < 3; ++c) {
    const double v = kCamera[c];
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(out[c], linear, 2e-5) << c;
  }
}

TEST_F(OcioConfigTest, ADomainNoCubeHasIsRefused) {
  struct Case {
    double domain_max;
    std::string message;
  };
  const std::string positive = "domain_max must be positive and finite";
  // A cube states its domain in single precision; OpenColorIO reads 3.5e38 as infinite.
  const std::string single = "domain_max must be at most 3.40282e+38, the largest float32";
  const std::vector<Case> cases = {{0.0, positive},
                                   {-1.0, positive},
                                   {std::numeric_limits<double>::infinity(), positive},
                                   {3.5e38, single},
                                   {1e300, single}};
  for (const Case& c : cases) {
    detail::OcioConfigOptions options;
    options.lut_file = "camera.cube";
    options.domain_max = c.domain_max;
    expect_error<std::invalid_argument>([&] { detail::ocio_config(options); }, c.message);
  }
}

// The title goes into the config's name and description: what YAML and
// OpenColorIO's readers cannot carry is refused, anything else is read back.
TEST_F(OcioConfigTest, ATitleIsReadBackOrRefused) {
  struct Case {
    std::string title;
    std::string message;  // "" when the title is carried
  };
  const std::vector<Case> cases = {
      {"my \"camera\" \xf0\x9f\x8e\xa8 #1: a & b", ""},
      {std::string(1024, 'a'), ""},
      {"esc \x1b[0m", "title must not contain the control character U+001B"},
      {"two\nlines", "title must not contain the control character U+000A"},
      {std::string(1025, 'a'), "title must be at most 1024 characters, not 1025"},
      {"\xff", "title must be UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.substr(0, 40));
    detail::OcioConfigOptions options;
    options.lut_file = "camera.cube";
    options.title = c.title;
    if (!c.message.empty()) {
      expect_error<std::invalid_argument>([&] { detail::ocio_config(options); }, c.message);
      continue;
    }
    std::istringstream text(detail::ocio_config_text(options));
    EXPECT_EQ(std::string(OCIO::Config::CreateFromStream(text)->getName()), c.title);
  }
}

}  // namespace
}  // namespace spectrova::testing
