// DNG camera profiles (spectrova/dcp.hpp): the Python names, arguments and
// docstrings.
#include <pybind11/pybind11.h>

#include <string>

#include "spectrova/dcp.hpp"

namespace py = pybind11;

void bind_dcp(py::module_& m) {
  m.def(
      "write_dcp",
      [](const spectrova::Solver& solver, const std::string& path,
         const std::string& unique_camera_model, const std::string& profile_name,
         const std::string& copyright, double white_cct) {
        spectrova::DcpOptions options;
        options.unique_camera_model = unique_camera_model;
        options.profile_name = profile_name;
        options.copyright = copyright;
        options.white_cct = white_cct;
        spectrova::write_dcp(solver, path, options);
      },
      py::arg("solver"), py::arg("path"), py::kw_only(), py::arg("unique_camera_model"),
      py::arg("profile_name") = "", py::arg("copyright") = "",
      py::arg("white_cct") = spectrova::DcpOptions{}.white_cct,
      py::call_guard<py::gil_scoped_release>(),
      "Write a raw calibration as a DNG camera profile (.dcp) for Adobe's raw converters\n"
      "and RawTherapee: ForwardMatrix1 (white-balanced camera RGB to XYZ D50),\n"
      "ColorMatrix1 (XYZ to raw camera RGB under CalibrationIlluminant1, the standard\n"
      "illuminant nearest white_cct), the rest of the calibration as a hue-saturation map,\n"
      "and no tone curve. Raises ValueError for a calibration not of raw files or an empty\n"
      "unique_camera_model.");
}
