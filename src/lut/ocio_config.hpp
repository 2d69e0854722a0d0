// The OpenColorIO config of a calibrated camera.
//
// The camera is an input colour space, `camera`: its values are the camera's
// encoded RGB as photographed (levels over full scale), and its transform to
// the reference, scene-linear sRGB (Rec.709 primaries, D65), is the
// calibration itself, its own linearisation included, baked into a .cube 3D
// LUT beside the config and interpolated tetrahedrally. Each output encoding
// of the library is a colour space of its canonical name with its aliases, so
// the spellings tools ask for answer (`sRGB`, `linear`, `ACEScg`, `ACEScct`);
// an sRGB display with a `Standard` and a `Raw` view shows them.
//
//   OcioConfigOptions options;
//   options.lut_file = "camera.cube";
//   options.encoding = OutputEncoding::srgb_display;  // what the cube holds
//   const std::string text = ocio_config_text(options);
//   // oiiotool --colorconfig config.ocio photo.png --colorconvert camera sRGB -o out.png
//
// The config is written at version 2.1, the first whose readers know the
// built-in ACES transforms it uses. ocio_config throws std::invalid_argument
// "domain_max must be positive and finite" (and the other domain errors of
// write_cube), check_title's errors for the title, named "title" (a double
// quote excepted), and std::runtime_error when this OpenColorIO lacks those
// built-in transforms.
#pragma once

#include <OpenColorIO/OpenColorIO.h>

#include <string>

#include "spectrova/lut.hpp"

namespace spectrova::detail {

struct OcioConfigOptions {
  std::string lut_file;  // the cube's file name, found beside the config
  std::string title = "spectrova";
  std::string copyright;  // added to the config's description when not empty
  OutputEncoding encoding = OutputEncoding::scene_linear_srgb;  // what the cube holds
  double domain_max = 1.0;  // the cube's input domain is [0, domain_max]
};

// The validated config.
OCIO_NAMESPACE::ConstConfigRcPtr ocio_config(const OcioConfigOptions& options);

// The config as the text of a .ocio file.
std::string ocio_config_text(const OcioConfigOptions& options);

}  // namespace spectrova::detail
