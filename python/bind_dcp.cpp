// DNG camera profiles (spectrova/dcp.hpp): the Python names, arguments and
// docstrings.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>

#include "spectrova/dcp.hpp"

namespace py = pybind11;

// Registers write_dcp and check_dcp_lights. Every temperature is a correlated colour temperature
// in kelvins, and the profile itself is built entirely by the native spectrova::write_dcp.
void bind_dcp(py::module_& m) {
  // The call_guard releases the interpreter lock for the whole call. That works because every
  // argument, including the optional (Solver, float) tuple, has already been converted to a C++
  // value before the lambda runs.
  m.def(
      "write_dcp",
      [](const spectrova::Solver& solver, const std::string& path,
         const std::string& unique_camera_model, const std::string& profile_name,
         const std::string& copyright, double white_cct,
         const std::optional<std::pair<spectrova::Solver, double>>& second_light) {
        spectrova::DcpOptions options;
        options.unique_camera_model = unique_camera_model;
        options.profile_name = profile_name;
        options.copyright = copyright;
        options.white_cct = white_cct;
        // When second_light is None the optional is empty, and options.second_light keeps the
        // default from DcpOptions, which gives a single-illuminant profile. Otherwise the solver
        // and its temperature are paired into a DcpLight.
        if (second_light) {
          options.second_light = spectrova::DcpLight{second_light->first, second_light->second};
        }
        spectrova::write_dcp(solver, path, options);
      },
      py::arg("solver"), py::arg("path"), py::kw_only(), py::arg("unique_camera_model"),
      py::arg("profile_name") = "", py::arg("copyright") = "",
      py::arg("white_cct") = spectrova::DcpOptions{}.white_cct,
      py::arg("second_light") = py::none(), py::call_guard<py::gil_scoped_release>(),
      "Write a raw calibration as a DNG camera profile (.dcp) for Adobe's raw converters\n"
      "and RawTherapee: ForwardMatrix1 (white-balanced camera RGB to XYZ D50),\n"
      "ColorMatrix1 (XYZ to raw camera RGB under CalibrationIlluminant1, the standard\n"
      "illuminant nearest white_cct), the rest of the calibration as a hue-saturation map,\n"
      "and no tone curve. second_light, (solver, white_cct) of the same camera under\n"
      "another light, makes a dual-illuminant profile: a ColorMatrix, ForwardMatrix and\n"
      "hue-saturation map for each light, the lower temperature first, which the converter\n"
      "interpolates between by the shot's white balance. Raises ValueError for a\n"
      "calibration not of raw files, an empty unique_camera_model, or two lights nearest\n"
      "one standard illuminant (check_dcp_lights).");
  // Bound directly to the native function, without a call_guard, so unlike write_dcp it runs
  // holding the interpreter lock.
  m.def("check_dcp_lights", &spectrova::check_dcp_lights, py::arg("white_cct"),
        py::arg("second_white_cct"),
        "Raise ValueError unless two lights (correlated colour temperatures, K) are nearest\n"
        "different standard illuminants (A, D50, D55, D65, D75), as the two of a\n"
        "dual-illuminant DNG camera profile must be.");
}
