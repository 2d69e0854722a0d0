// The _spectrova extension module: the Python names, argument names, defaults
// and docstrings of the native interface. Conversions live in conversions.hpp.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "conversions.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/lut.hpp"
#include "spectrova/solver.hpp"
#include "spectrova/statistics.hpp"

namespace py = pybind11;
using namespace spectrova;
using spectrova::python::Float64Array;
using spectrova::python::Lut;
using spectrova::python::PhotoArray;
using spectrova::python::Uint8Array;

namespace {

// The keyword-only LUT options, shared by create_lut and write_cube.
constexpr const char* kLutOptionsDoc =
    "encoding: the output of the calibration (scene-linear sRGB, D65) as 'scene-linear'\n"
    "(unchanged), 'srgb' (sRGB display curve), 'rec709' (BT.709 camera curve), 'acescg'\n"
    "(AP1 primaries, linear) or 'acescct' (AP1, ACEScct log), encoded by OpenColorIO;\n"
    "the ACES two need its built-in transforms. exposure_scale multiplies the\n"
    "scene-linear output before encoding; domain_max widens the input domain from\n"
    "[0, 1] to [0, domain_max].";

// pybind11 copies a docstring when the function is defined, so a temporary serves.
std::string with_lut_options(const char* summary) {
  return std::string(summary) + "\n\n" + kLutOptionsDoc;
}

std::vector<double> as_list(const cv::Vec<double, 3>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

PYBIND11_MODULE(_spectrova, m, py::multiple_interpreters::not_supported()) {
  m.doc() = "spectrova \u2014 ColorChecker camera calibration";

  py::class_<NormalityTestResults>(m, "NormalityTestResults")
      .def_readonly("passes_mardia_skewness", &NormalityTestResults::passes_mardia_skewness)
      .def_readonly("passes_mardia_kurtosis", &NormalityTestResults::passes_mardia_kurtosis)
      .def_readonly("passes_henze_zirkler", &NormalityTestResults::passes_henze_zirkler)
      .def_readonly("passes_shapiro_per_channel", &NormalityTestResults::passes_shapiro_per_channel)
      .def_readonly("overall_passes", &NormalityTestResults::overall_passes);

  py::class_<PatchStatistics>(m, "PatchStatistics")
      .def_readonly("pixel_count", &PatchStatistics::pixel_count)
      .def_readonly("exposure", &PatchStatistics::exposure)
      .def_readonly("reliability", &PatchStatistics::reliability)
      .def_readonly("normality_tests", &PatchStatistics::normality_tests)
      .def_property_readonly("mean", [](const PatchStatistics& p) { return as_list(p.mean); })
      .def_property_readonly("reference_lab",
                             [](const PatchStatistics& p) { return as_list(p.reference_lab); });

  m.def(
      "detect",
      [](const PhotoArray& image, double exposure, float lower_threshold, float upper_threshold) {
        return detect(python::image_from_array(image), exposure, lower_threshold, upper_threshold,
                      ChartType::MCC24, nullptr);
      },
      py::arg("image"), py::arg("exposure") = 1.0, py::arg("lower_threshold") = 0.01f,
      py::arg("upper_threshold") = 0.99f,
      "Detect a ColorChecker and extract patch statistics from a BGR image.\n\n"
      "A uint16 image is sampled at full depth on the same [0, 1] scale (value / 65535);\n"
      "any other dtype is cast to uint8.");

  m.def("filter_normal", &filter_normal, "Filter patches to only those passing normality tests.");

  py::class_<Solver>(m, "Solver")
      .def(py::init<>())
      .def("solve", &Solver::solve, "Fit the calibration model to detected patches.")
      .def(
          "infer",
          [](const Solver& solver, const Float64Array& image) {
            return python::array_from_image64(solver.infer(python::image_from_array(image)));
          },
          "Apply calibration to a float64 RGB image (H, W, 3).")
      .def(
          "get_ccm",
          [](const Solver& solver) { return python::array_from_matrix(solver.get_ccm()); },
          "Get the 3x3 color correction matrix as numpy array.")
      .def("get_luma_params", &Solver::get_luma_params)
      .def("get_reference_exposure", &Solver::get_reference_exposure)
      .def("get_final_error", &Solver::get_final_error)
      .def("save", &Solver::save)
      .def("load", &Solver::load);

  py::class_<Lut>(m, "LUT").def("__repr__", [](const Lut&) { return "<spectrova.LUT>"; });

  m.def(
      "create_lut",
      [](const Solver& solver, int lut_size, const std::string& encoding, double exposure_scale,
         double domain_max) {
        return Lut{create_lut(solver, lut_size,
                              {output_encoding_from_name(encoding), exposure_scale, domain_max})};
      },
      py::arg("solver"), py::arg("lut_size") = 129, py::kw_only(),
      py::arg("encoding") = "scene-linear", py::arg("exposure_scale") = 1.0,
      py::arg("domain_max") = 1.0,
      with_lut_options("Build an OpenColorIO 3D LUT from a calibration.").c_str());

  m.def(
      "write_cube",
      [](const Solver& solver, const std::string& path, int lut_size, const std::string& title,
         const std::string& encoding, double exposure_scale, double domain_max) {
        write_cube(solver, path, lut_size, title,
                   {output_encoding_from_name(encoding), exposure_scale, domain_max});
      },
      py::arg("solver"), py::arg("path"), py::arg("lut_size") = 33, py::arg("title") = "spectrova",
      py::kw_only(), py::arg("encoding") = "scene-linear", py::arg("exposure_scale") = 1.0,
      py::arg("domain_max") = 1.0,
      with_lut_options("Write the calibration as a Resolve/Iridas .cube 3D LUT file.").c_str());

  m.def("apply_lut", &python::apply_lut_to_bgr, py::arg("image"), py::arg("lut"),
        "Apply a 3D LUT to a BGR uint8 image. Returns float32 RGB.");

}
