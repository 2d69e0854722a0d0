// The _spectrova extension module: the Python names, argument names, defaults
// and docstrings of the native interface. Conversions live in conversions.hpp.
//
// Every long native call (detect, solve, infer, infer_levels, create_lut,
// write_cube, encode_output, encode_photo, apply_lut) runs without the interpreter lock once its
// arguments are converted, so Python threads can overlap them, on one Solver too: a call reads
// the calibration held when it started to its end, whatever solve or load puts in its place.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversions.hpp"
#include "detection/reference_table.hpp"
#include "io/picture_limits.hpp"
#include "lut/output_encoding.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/lut.hpp"
#include "spectrova/solver.hpp"
#include "spectrova/statistics.hpp"

namespace py = pybind11;
using namespace spectrova;
using spectrova::python::Lut;
using spectrova::python::PhotoArray;

// Registered from their own files, one per topic.
void bind_encodings(py::module_& m);

namespace {

// detect's result: the records, or the records and the missing patches.
using DetectResult = py::typing::Union<
    py::typing::List<PatchStatistics>,
    py::typing::Tuple<py::typing::List<PatchStatistics>, py::typing::List<MissingPatch>>>;

// The keyword-only LUT options, shared by create_lut and write_cube.
constexpr const char* kLutOptionsDoc =
    "encoding: the output of the calibration (scene-linear sRGB, D65) as\n"
    "'Linear Rec.709 (sRGB)' (unchanged), 'sRGB - Texture' (sRGB curve), 'Camera Rec.709'\n"
    "(BT.709 camera curve), 'ACEScg' (AP1 primaries, linear) or 'ACEScct' (AP1, ACEScct\n"
    "log), encoded by OpenColorIO, or any alias that output_encodings lists; the ACES two\n"
    "need its built-in transforms. exposure_scale multiplies the\n"
    "scene-linear output before encoding; domain_max widens the input domain from\n"
    "[0, 1] to [0, domain_max].";

// pybind11 copies a docstring when the function is defined, so a temporary serves.
std::string with_lut_options(const char* summary) {
  // Puts the summary first, then a blank line, then the shared option text, so every LUT
  // function's docstring ends with the same paragraph about encoding, exposure_scale and
  // domain_max.
  return std::string(summary) + "\n\n" + kLutOptionsDoc;
}

// Turns a 3-vector into a plain list of three floats. The mean, reference_lab and
// default_reference_lab results all use it, so Python always sees lists rather than an OpenCV
// type.
std::vector<double> as_list(const cv::Vec<double, 3>& v) { return {v[0], v[1], v[2]}; }

// The most threads set_num_threads takes: far above any machine's cores, far
// below a count whose threads alone would exhaust the process.
constexpr int kMaxThreads = 1024;

// Widens each float corner to a pair of doubles, which pybind11's stl caster hands to Python as a
// list of tuples. An empty outline gives an empty list.
std::vector<std::pair<double, double>> as_points(const std::vector<cv::Point2f>& points) {
  std::vector<std::pair<double, double>> out;
  for (const cv::Point2f& p : points) out.emplace_back(p.x, p.y);
  return out;
}

// Reading and writing pictures load OpenImageIO, which brings some 230 shared
// libraries: those names are _spectrova_pictures', imported when one of them is
// first asked of this module (its __getattr__) and then kept here.
constexpr std::array<const char*, 5> kPictureNames = {
    "PictureMetadata", "read_picture", "read_picture_metadata", "check_picture_options",
    "encode_picture"};

// Python consults a module-level __getattr__ only when ordinary lookup fails. Once the picture
// names have been copied into this module's dict, later accesses find them directly and never come
// back here.
void forward_picture_names(py::module_& m) {
  m.def(
      "__getattr__",
      [](const std::string& name) -> py::object {
        // Only the five listed names trigger the import. Any other missing name falls through to
        // the AttributeError below without loading OpenImageIO.
        for (const char* picture_name : kPictureNames) {
          if (name != picture_name) continue;
          // The module is reached through the import system, which returns the already initialised
          // _spectrova, so the names are stored on the object that Python code holds.
          py::module_ self = py::module_::import("_spectrova");
          const py::module_ pictures = py::module_::import("_spectrova_pictures");
          // Copies all five names at once, so the first access to any one of them forwards every
          // picture name. The import cost is paid once.
          for (const char* kept : kPictureNames) self.attr(kept) = pictures.attr(kept);
          return pictures.attr(picture_name);
        }
        // Uses the same wording as Python's own missing-attribute error, so callers and hasattr
        // see an ordinary AttributeError.
        throw py::attribute_error("module '_spectrova' has no attribute '" + name + "'");
      },
      py::arg("name"));
  // Adds the five names to the module's dict even before they are imported, so dir() and
  // completion list them. The set removes duplicates once they have been copied in, and sorted
  // returns a list, as dir expects.
  m.def("__dir__", [] {
    py::set names(py::module_::import("_spectrova").attr("__dict__"));
    for (const char* name : kPictureNames) names.add(name);
    return py::module_::import("builtins").attr("sorted")(names);
  });
}

}  // namespace

// These binding functions are defined in other files, and each adds its names to the module passed
// in.
void bind_reference(py::module_& m);
void bind_calibrate(py::module_& m);
void bind_ocio(py::module_& m);
void bind_measurements(py::module_& m);
void bind_dcp(py::module_& m);
void bind_report(py::module_& m);

// Marks the module as unsupported in subinterpreters. Types are registered before the functions
// that take or return them, so pybind11 can write their Python names into the generated
// signatures.
PYBIND11_MODULE(_spectrova, m, py::multiple_interpreters::not_supported()) {
  m.doc() = "spectrova \u2014 ColorChecker camera calibration";

  // Every field is read-only, so Python cannot alter a test result that a PatchStatistics record
  // carries.
  py::class_<NormalityTestResults>(m, "NormalityTestResults")
      .def_readonly("passes_mardia_skewness", &NormalityTestResults::passes_mardia_skewness)
      .def_readonly("passes_mardia_kurtosis", &NormalityTestResults::passes_mardia_kurtosis)
      .def_readonly("passes_henze_zirkler", &NormalityTestResults::passes_henze_zirkler)
      .def_readonly("passes_shapiro_per_channel", &NormalityTestResults::passes_shapiro_per_channel)
      .def_readonly("overall_passes", &NormalityTestResults::overall_passes);

  // The vector fields are exposed as properties that build a new list on each access. Changing the
  // returned list leaves the record untouched.
  py::class_<PatchStatistics>(m, "PatchStatistics")
      .def_readonly("pixel_count", &PatchStatistics::pixel_count)
      .def_readonly("exposure", &PatchStatistics::exposure)
      .def_readonly("reliability", &PatchStatistics::reliability)
      .def_readonly("normality_tests", &PatchStatistics::normality_tests)
      .def_property_readonly("mean", [](const PatchStatistics& p) { return as_list(p.mean); })
      .def_property_readonly("reference_lab",
                             [](const PatchStatistics& p) { return as_list(p.reference_lab); })
      .def_readonly("chart_index", &PatchStatistics::chart_index)
      .def_readonly("center", &PatchStatistics::center)
      .def_property_readonly("corners",
                             [](const PatchStatistics& p) { return as_points(p.corners); })
      .def_property_readonly(
          "censored",
          [](const PatchStatistics& p) { return python::tuple_from_censored(p.censored); },
          "Per channel R, G, B: 0 measured, +1 clipped (the mean a lower bound), -1 crushed\n"
          "(an upper bound). Only detect(..., censored=True) makes records with one.");

  // Read-only record of a chart position that got no statistics. Its counts are the ones the
  // docstring of detect says explain why.
  py::class_<MissingPatch>(m, "MissingPatch")
      .def_readonly("chart_index", &MissingPatch::chart_index)
      .def_readonly("pixel_count", &MissingPatch::pixel_count)
      .def_readonly("clipped", &MissingPatch::clipped)
      .def_readonly("dark", &MissingPatch::dark)
      .def_property_readonly("corners", [](const MissingPatch& p) { return as_points(p.corners); });

  m.def(
      "detect",
      [](const PhotoArray& image, double exposure, float lower_threshold, float upper_threshold,
         const std::optional<std::vector<std::array<double, 3>>>& reference_lab, bool with_missing,
         int chart, bool censored) -> DetectResult {
        // The chart size and the array are converted while the GIL is still held, because both
        // conversions read Python objects.
        const ChartType chart_type = python::chart_type_from_patches(chart);
        const cv::Mat photo = python::image_from_array(image);
        // This stays empty when reference_lab is None, and then a null pointer below makes detect
        // use its built-in table. An empty list still passes a pointer, to an empty vector.
        std::vector<cv::Vec<double, 3>> reference;
        if (reference_lab) {
          for (const std::array<double, 3>& lab : *reference_lab) {
            reference.emplace_back(lab[0], lab[1], lab[2]);
          }
        }
        // These are declared outside the released block so the results outlive it and can be cast
        // to Python objects after the GIL is taken back.
        std::vector<PatchStatistics> patches;
        std::vector<MissingPatch> missing;
        {
          // From here to the closing brace no Python object is touched: photo and reference are
          // native copies or views made above.
          py::gil_scoped_release release;
          patches = detect(photo, exposure, lower_threshold, upper_threshold, chart_type,
                           reference_lab ? &reference : nullptr, &missing, censored);
        }
        // The missing patches are always collected and are only dropped here. with_missing changes
        // the shape of the result, not the work done.
        if (!with_missing) return DetectResult(py::cast(std::move(patches)));
        return DetectResult(py::make_tuple(std::move(patches), std::move(missing)));
      },
      py::arg("image"), py::arg("exposure") = 1.0, py::arg("lower_threshold") = 0.01f,
      py::arg("upper_threshold") = 0.99f, py::kw_only(), py::arg("reference_lab") = py::none(),
      py::arg("with_missing") = false, py::arg("chart") = 24, py::arg("censored") = false,
      "Detect a ColorChecker and extract patch statistics from a BGR image.\n\n"
      "A uint16 image is sampled at full depth on the same [0, 1] scale (value / 65535):\n"
      "scale 10-, 12- or 14-bit data to the full 16 bits first. Any other dtype is\n"
      "refused (TypeError), as are an exposure that is not a finite number above 0 and\n"
      "thresholds that are not finite with lower < upper (ValueError). chart is the\n"
      "chart looked for, of 24 or 140 patches. reference_lab, one L*a*b* (D50) triple per\n"
      "patch in chart order (read_reference reads a chart's measured file), replaces the\n"
      "built-in references of the 24-patch chart; the 140-patch chart has none and needs\n"
      "it. Another length, a non-finite value or another chart is refused (ValueError).\n"
      "with_missing=True returns (patches, missing): a MissingPatch for every chart\n"
      "position of the found chart without a record, with the pixel counts that say why.\n"
      "censored=True also makes records of patches left with too few accepted pixels\n"
      "whose pixels have two channels accepted and the third clipped or crushed: that\n"
      "channel's mean is a bound, marked in the record's censored.");

  // Bound directly: pybind11 converts the Python list of PatchStatistics to a native vector and
  // converts the filtered vector back to a new list.
  m.def("filter_normal", &filter_normal, "Filter patches to only those passing normality tests.");

  m.def(
      "default_reference_lab",
      [] {
        // Builds a fresh list of lists on each call, so a caller can edit the result without
        // touching the built-in table.
        std::vector<std::vector<double>> table;
        for (const cv::Vec<double, 3>& lab : detail::default_reference_table()) {
          table.push_back(as_list(lab));
        }
        return table;
      },
      "The built-in reference L*a*b* (D50) of the 24-patch chart, in chart order.");

  // Registered before Solver and the LUT functions, in the same module object.
  bind_reference(m);

  // Converted once at import into a Python object. Rebinding or mutating it in Python does not
  // change the rules the native code accepts.
  m.attr("WHITE_BALANCE_RULES") = py::cast(white_balance_rules());

  // Calls that only read the calibration take const Solver&. solve and load replace it, so a call
  // already running keeps the calibration it started with, as the module header describes.
  py::class_<Solver>(m, "Solver")
      .def(py::init<>())
      // A copy shares the calibration, which no call changes in place: solve
      // and load give the Solver a new one.
      .def("__copy__", [](const Solver& solver) { return Solver(solver); })
      .def(
          "__deepcopy__", [](const Solver& solver, const py::dict&) { return Solver(solver); },
          py::arg("memo"))
      .def(
          "solve",
          [](Solver& solver, const std::vector<PatchStatistics>& patches, bool verbose,
             const std::string& model, bool linear) {
            // The patches were already converted to a native vector before this lambda runs, so
            // the whole fit can run without the GIL.
            py::gil_scoped_release release;
            // The Python default for model is read from a default SolveOptions, so the binding
            // follows the native default instead of repeating it.
            solver.solve(patches, SolveOptions{verbose, model, linear});
          },
          py::arg("patches"), py::pos_only(), py::kw_only(), py::arg("verbose") = true,
          py::arg("model") = SolveOptions{}.model.str(), py::arg("linear") = false,
          "Fit the calibration model to detected patches.")
      .def(
          "infer",
          [](const Solver& solver, const python::InferArray& image) {
            // InferArray has already accepted float64 or converted float32. The array is wrapped
            // as a cv::Mat while the GIL is held.
            const cv::Mat input = python::image_from_array(image.array);
            cv::Mat output;
            {
              py::gil_scoped_release release;
              output = solver.infer(input);
            }
            // Converted to a float64 NumPy array only after the GIL is reacquired, since creating
            // an array needs the interpreter.
            return python::array_from_image64(output);
          },
          "Apply calibration to a float64 RGB image (H, W, 3); float32 is converted, other\n"
          "dtypes refused (infer_levels takes uint8 and uint16).")
      .def(
          "infer_levels",
          [](const Solver& solver, const py::array& image) {
            // Accepts only uint8 or uint16. The level count is what lets infer_levels tabulate the
            // tone curve once per level.
            const cv::Mat input = python::image_from_levels(image);
            cv::Mat output;
            {
              py::gil_scoped_release release;
              output = solver.infer_levels(input);
            }
            // The result is float32, unlike infer's float64.
            return python::array_from_image32(output);
          },
          py::arg("image"),
          "Apply calibration to a uint8 or uint16 RGB image (H, W, 3), read as v / 255 or "
          "v / 65535; float32 result. Exact: the tone curve is tabulated per level.")
      .def(
          "get_ccm",
          [](const Solver& solver) { return python::array_from_matrix(solver.get_ccm()); },
          "Get the 3x3 color correction matrix as numpy array.")
      .def("get_luma_params", &Solver::get_luma_params)
      .def(
          "get_parameters",
          [](const Solver& solver) { return python::dict_from_parameters(solver.parameters()); },
          "Every parameter block of the calibration by name, whatever its model: for\n"
          "log-cubic 'luma_params' (4,), 'color_matrix' (3, 3) and 'tone_curve_domain' (2,);\n"
          "for root-polynomial 'tone_curve' (3,: g1, g2, w), 'tone_curve_domain' and\n"
          "'rp_matrix' (3, 6). get_ccm and get_luma_params hold for log-cubic only.")
      .def("get_model", &Solver::get_model,
           "The kind of camera model the calibration holds, e.g. \"log-cubic\".")
      .def_static("model_names", &Solver::model_names,
                  "The names of the camera models solve can fit, the default first.")
      .def_static(
          "minimum_patch_count",
          [](const std::string& model) { return Solver::minimum_patch_count(model); },
          py::arg("model"),
          "The fewest patches solve fits the model to: three observations each, at\n"
          "least as many as the model's parameters.")
      .def("get_reference_exposure", &Solver::get_reference_exposure)
      .def("get_final_error", &Solver::get_final_error)
      .def("get_tone_curve_domain", &Solver::get_tone_curve_domain,
           "The smallest and largest channel value the fit saw; (-inf, inf) when unknown.")
      .def("get_fit_report", &Solver::get_fit_report,
           "The solver's full report of the fit; empty for a loaded calibration.")
      .def(
          "get_white_balance",
          [](const Solver& solver) {
            // Flattens the native WhiteBalance into (rule, (r, g, b)), so Python gets plain tuples
            // rather than a bound type.
            const WhiteBalance white_balance = solver.get_white_balance();
            return py::make_tuple(white_balance.rule, py::make_tuple(white_balance.multipliers[0],
                                                                     white_balance.multipliers[1],
                                                                     white_balance.multipliers[2]));
          },
          "(rule, (red, green, blue)): how the fitted raw camera values were white-balanced,\n"
          "rule one of WHITE_BALANCE_RULES; ('', (1, 1, 1)) when the calibration records none.")
      .def(
          "set_white_balance",
          [](Solver& solver, const std::string& rule, const std::array<double, 3>& multipliers) {
            // Multipliers default to (1, 1, 1), so set_white_balance('') records no balance with
            // neutral gains.
            solver.set_white_balance(WhiteBalance{rule, multipliers});
          },
          py::arg("rule"), py::arg("multipliers") = std::array<double, 3>{1.0, 1.0, 1.0},
          "Record how the fitted raw camera values were white-balanced: rule one of\n"
          "WHITE_BALANCE_RULES ('' records none) and the multipliers (red, green, blue).")
      .def("save", &Solver::save)
      .def("load", [](Solver& solver, const std::string& path) {
        // Only std::runtime_error is rewritten. Other exceptions from load keep pybind11's usual
        // translation.
        try {
          solver.load(path);
        } catch (const std::runtime_error& e) {  // the file, not the caller, is at fault
          // The exception class is looked up on the module at each failure, so it only has to
          // exist by the time load fails.
          py::set_error(py::module_::import("_spectrova").attr("UnusableCalibration"), e.what());
          // Tells pybind11 that a Python error is already set, so UnusableCalibration propagates
          // unchanged instead of being translated again.
          throw py::error_already_set();
        }
      });

  // Opaque to Python: only a repr is bound. A LUT is made by create_lut and consumed by apply_lut.
  py::class_<Lut>(m, "LUT").def("__repr__", [](const Lut&) { return "<spectrova.LUT>"; });

  // call_guard releases the GIL around the lambda body after the arguments are converted. Building
  // the lattice and resolving the encoding name both run without it.
  m.def(
      "create_lut",
      [](const Solver& solver, int lut_size, const std::string& encoding, double exposure_scale,
         double domain_max) {
        // The same three-part LutOptions, in the same order (encoding, exposure_scale,
        // domain_max), is built by create_lut, check_lut_domain, write_cube and write_clf.
        return Lut{create_lut(solver, lut_size,
                              {output_encoding_from_name(encoding), exposure_scale, domain_max})};
      },
      py::arg("solver"), py::arg("lut_size") = 129, py::kw_only(),
      py::arg("encoding") = "Linear Rec.709 (sRGB)", py::arg("exposure_scale") = 1.0,
      py::arg("domain_max") = 1.0, py::call_guard<py::gil_scoped_release>(),
      with_lut_options("Build an OpenColorIO 3D LUT from a calibration.").c_str());

  // Bound directly. The name argument only changes the wording of the ValueError, such as
  // "description" instead of "title".
  m.def("check_title", &check_title, py::arg("title"), py::arg("name") = "title",
        "Raise ValueError, naming the title by name, when it cannot be carried by every\n"
        "file it may go into (a cube's TITLE line, a CLF's name, an ICC description, an\n"
        "OpenColorIO config): not UTF-8, a double quote or a line break, another control\n"
        "character, more than 1024 characters.");

  // The solver argument accepts None, which pybind11 passes as a null pointer. That selects the
  // options-only check.
  m.def(
      "check_lut_domain",
      [](const Solver* solver, const std::string& encoding, double exposure_scale,
         double domain_max) {
        // The encoding name is resolved before either branch, so both forms check the same
        // encoding.
        const LutOptions options{output_encoding_from_name(encoding), exposure_scale, domain_max};
        if (solver == nullptr) {
          spectrova::detail::check_lut_options(options);
        } else {
          check_lut_domain(*solver, options);
        }
      },
      py::arg("solver").none(true), py::kw_only(), py::arg("encoding") = "Linear Rec.709 (sRGB)",
      py::arg("exposure_scale") = 1.0, py::arg("domain_max") = 1.0,
      py::call_guard<py::gil_scoped_release>(),
      with_lut_options("Raise ValueError when the options cannot make a LUT (domain_max\n"
                       "beyond float32, among others) or, given a solver, when the calibration\n"
                       "over [0, domain_max], scaled and encoded, is not finite in float32 at\n"
                       "a corner of the domain: the check the LUT and profile writers make\n"
                       "before any work.")
          .c_str());

  // Defaults to 33 points per axis, where create_lut defaults to 129.
  m.def(
      "write_cube",
      [](const Solver& solver, const std::string& path, int lut_size, const std::string& title,
         const std::string& encoding, double exposure_scale, double domain_max) {
        write_cube(solver, path, lut_size, title,
                   {output_encoding_from_name(encoding), exposure_scale, domain_max});
      },
      py::arg("solver"), py::arg("path"), py::arg("lut_size") = 33, py::arg("title") = "spectrova",
      py::kw_only(), py::arg("encoding") = "Linear Rec.709 (sRGB)", py::arg("exposure_scale") = 1.0,
      py::arg("domain_max") = 1.0, py::call_guard<py::gil_scoped_release>(),
      with_lut_options("Write the calibration as a Resolve/Iridas .cube 3D LUT file.").c_str());

  // Takes the same arguments and defaults as write_cube, so the two writers can be swapped with
  // the same keywords.
  m.def(
      "write_clf",
      [](const Solver& solver, const std::string& path, int lut_size, const std::string& title,
         const std::string& encoding, double exposure_scale, double domain_max) {
        write_clf(solver, path, lut_size, title,
                  {output_encoding_from_name(encoding), exposure_scale, domain_max});
      },
      py::arg("solver"), py::arg("path"), py::arg("lut_size") = 33, py::arg("title") = "spectrova",
      py::kw_only(), py::arg("encoding") = "Linear Rec.709 (sRGB)", py::arg("exposure_scale") = 1.0,
      py::arg("domain_max") = 1.0, py::call_guard<py::gil_scoped_release>(),
      with_lut_options("Write the calibration as a Common LUT Format (CLF) process list: a 1D\n"
                       "shaper and a 3D LUT, then the encoding, through OpenColorIO's writer.")
          .c_str());

  m.def(
      "write_icc",
      [](const Solver& solver, const std::string& path, int version, const std::string& description,
         const std::string& copyright, int lut_size, double domain_max) {
        write_icc(solver, path, {version, description, copyright, lut_size, domain_max});
      },
      py::arg("solver"), py::arg("path"), py::kw_only(), py::arg("version") = 4,
      py::arg("description") = "spectrova", py::arg("copyright") = "", py::arg("lut_size") = 33,
      py::arg("domain_max") = 1.0, py::call_guard<py::gil_scoped_release>(),
      "Write the calibration as an ICC input profile through LittleCMS: camera RGB to\n"
      "CIE L*a*b* (D50), ICC version 4 or 2, a shaper and a lattice of lut_size points\n"
      "per axis; the device value v stands for the camera value v * domain_max.");

  // EncodeArray has already checked the dtype. pixels is then encoded in place by the native call
  // and returned as float32.
  m.def(
      "encode_output",
      [](const python::EncodeArray& image, const std::string& encoding, double exposure_scale) {
        cv::Mat pixels = python::image_from_array(image.array);
        {
          py::gil_scoped_release release;
          // domain_max is fixed at 1.0 because no LUT input domain is involved when encoding
          // pixels directly.
          encode_output(pixels, {output_encoding_from_name(encoding), exposure_scale, 1.0});
        }
        return python::array_from_image32(pixels);
      },
      py::arg("image"), py::kw_only(), py::arg("encoding") = "Linear Rec.709 (sRGB)",
      py::arg("exposure_scale") = 1.0,
      "Apply an exposure scale and an output encoding to a float32 RGB image of a\n"
      "calibration's output (scene-linear sRGB), through the same OpenColorIO transforms\n"
      "as create_lut; returns a new float32 array. Encodings as for create_lut.");

  m.def(
      "encode_photo",
      [](const Solver& solver, const PhotoArray& image, int bit_depth, const std::string& encoding,
         double exposure_scale, const std::string& channels) {
        // held keeps alive the Python object behind the view that view_of_photo returns. It lives
        // to the end of the lambda, so the memory stays valid while the GIL is released.
        py::object held;
        const cv::Mat input = python::view_of_photo(image, held);
        const LutOptions options{output_encoding_from_name(encoding), exposure_scale, 1.0};
        // channels is resolved before any work, and the one order applies to both input and
        // output.
        const ChannelOrder order = python::channel_order_from_name(channels);
        // result is the NumPy array handed back to Python, and output is a cv::Mat over its
        // memory, so encode_photo writes the pixels straight into the returned array.
        // depth_from_bits turns 8, 16 or 32 into that array's element type.
        auto [result, output] =
            python::new_photo_array(input.rows, input.cols, python::depth_from_bits(bit_depth));
        {
          py::gil_scoped_release release;
          // The output depth is passed separately, so the native call knows whether to clip and
          // round or to write float32.
          encode_photo(solver, input, output, output.depth(), options, order);
        }
        return result;
      },
      py::arg("solver"), py::arg("image"), py::kw_only(), py::arg("bit_depth") = 8,
      py::arg("encoding") = "Linear Rec.709 (sRGB)", py::arg("exposure_scale") = 1.0,
      py::arg("channels") = "rgb",
      "Apply a calibration to a uint8 or uint16 photograph (H, W, 3) and encode it in one\n"
      "pass: infer_levels, then encode_output's exposure scale and encoding, then for\n"
      "bit_depth 8 or 16 the values clipped to [0, 1] and rounded to uint8 or uint16 (32:\n"
      "float32, unclipped). channels ('rgb' or 'bgr') is the order of both the photograph\n"
      "and the result. Encodings as for create_lut.");

  // Registered after encode_output and encode_photo.
  bind_encodings(m);
  bind_measurements(m);
  bind_dcp(m);

  // Bound directly: pybind11 converts the image and the LUT object, and apply_lut_to_bgr refuses a
  // dtype other than uint8.
  m.def("apply_lut", &python::apply_lut_to_bgr, py::arg("image"), py::arg("lut"),
        "Apply a 3D LUT to a BGR uint8 image (other dtypes refused). Returns float32 RGB.");

  // OpenCV's own setting, for the OpenCV this module is built with: cv2's
  // setNumThreads reaches another copy of OpenCV.
  m.def(
      "set_num_threads",
      [](int threads) {
        // The range excludes 0 and negative counts, which cv::setNumThreads treats as special
        // requests rather than thread counts.
        if (threads < 1 || threads > kMaxThreads) {
          throw std::invalid_argument("threads must be from 1 to " + std::to_string(kMaxThreads) +
                                      ", not " + std::to_string(threads));
        }
        // Sets a process-wide setting for this module's OpenCV, so it affects every thread's later
        // calls, not only the caller's.
        cv::setNumThreads(threads);
      },
      py::arg("threads"),
      "Set the threads of the parallel loops of detect, infer_levels and encode_photo\n"
      "(cv::setNumThreads of the OpenCV this module uses), from 1 to MAX_THREADS;\n"
      "another count raises InvalidArgument (a ValueError).");
  // Exposes the same constant the check uses, so the limit Python reads always matches the error
  // message.
  m.attr("MAX_THREADS") = kMaxThreads;
  // Exposed as a plain int at import and not read back from Python afterwards.
  m.attr("DEFAULT_MAX_PIXELS") = detail::kDefaultMaxPixels;
  // Bound directly to OpenCV's getter, so it reports the count that set_num_threads last set.
  m.def("get_num_threads", &cv::getNumThreads,
        "The threads of the parallel loops of detect, infer_levels and encode_photo.");

  // The calibration, OpenColorIO and report bindings come last among the native names, before the
  // picture forwarding.
  bind_calibrate(m);
  bind_ocio(m);
  bind_report(m);
  // Registered last. __getattr__ and __dir__ read the module when they are called, so they see
  // every name registered above and by the bind functions.
  forward_picture_names(m);
}
