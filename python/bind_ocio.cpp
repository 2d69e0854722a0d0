// The OpenColorIO config of a calibrated camera (src/lut/ocio_config): the
// Python names, arguments and docstrings.
#include <pybind11/pybind11.h>

#include <string>

#include "lut/ocio_config.hpp"
#include "spectrova/lut.hpp"

namespace py = pybind11;

// Builds OcioConfigOptions from keyword arguments and returns the config text as a Python str;
// this binding writes nothing to disk.
void bind_ocio(py::module_& m) {
  m.def(
      "ocio_config_text",
      [](const std::string& lut_file, const std::string& title, const std::string& encoding,
         double domain_max, const std::string& copyright) {
        spectrova::detail::OcioConfigOptions options;
        options.lut_file = lut_file;
        options.title = title;
        options.copyright = copyright;
        // An unknown encoding name throws here, before the config is built. domain_max is passed
        // on as given; according to the docstring, the native call rejects a value that is not
        // positive and finite.
        options.encoding = spectrova::output_encoding_from_name(encoding);
        options.domain_max = domain_max;
        // The returned std::string becomes a Python str only after the guard has taken the
        // interpreter lock back.
        return spectrova::detail::ocio_config_text(options);
      },
      py::arg("lut_file"), py::kw_only(), py::arg("title") = "spectrova",
      py::arg("encoding") = "Linear Rec.709 (sRGB)", py::arg("domain_max") = 1.0,
      py::arg("copyright") = "", py::call_guard<py::gil_scoped_release>(),
      "The text of an OpenColorIO config (version 2.1) for a camera calibrated in\n"
      "lut_file, a .cube beside the config holding the calibration in encoding (any of\n"
      "its names) over the input domain [0, domain_max]: the space 'camera' (the camera's\n"
      "encoded RGB; the cube, interpolated tetrahedrally, then the encoding undone), a\n"
      "space for every output encoding named and aliased as output_encodings lists them,\n"
      "'sRGB - Display', 'Raw', 'CIE-XYZ-D65' and 'ACES2065-1', the roles, and an sRGB\n"
      "display with the views 'Standard' and 'Raw'; a copyright ends its description.\n"
      "Raises ValueError for an unknown encoding or a domain_max that is not positive and\n"
      "finite.");
}
