// The calibration pipeline, the colour facts and the package's exceptions:
// names, argument names, defaults and docstrings of calibrate.hpp and
// colour.hpp, and the translation of the native exceptions to spectrova.Error
// and its subclasses.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "conversions.hpp"
#include "spectrova/calibrate.hpp"

namespace py = pybind11;
using namespace spectrova;

namespace {

using Triple = std::array<double, 3>;
// Arrays of triples, read in place: C order, anything NumPy casts to float64.
using Triples = py::array_t<double, py::array::c_style | py::array::forcecast>;
// Turns a cv::Vec3d into a std::array, which pybind11/stl hands to Python as a list of three
// floats; the PatchResult triples below use it.
Triple triple(const cv::Vec3d& v) { return {v[0], v[1], v[2]}; }
// Returns the parts in the order lightness, chroma, hue, the same order delta_e_2000 writes along
// the last axis of its parts array, so the two agree.
std::tuple<double, double, double> parts(const ColourDifference& d) {
  return {d.lightness, d.chroma, d.hue};
}

// A Python exception class named name in the module, deriving from bases.
py::handle new_exception(py::module_& m, const char* name, py::tuple bases, const char* doc) {
  // Calling type(name, bases, namespace) builds the class the way a class statement would, with
  // the docstring taken from __doc__; setting __module__ makes the class report itself as
  // spectrova.Name.
  py::dict namespace_;
  namespace_["__doc__"] = doc;
  namespace_["__module__"] = "spectrova";
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object made = type(name, bases, namespace_);
  // The class is set on the module before the reference is released, so the module also holds it.
  m.attr(name) = made;
  // Kept for the life of the process: the translator below may run at any time,
  // and nothing may release it after the interpreter has gone.
  return made.release();
}

// Arrays of shape (..., 3): the function applied to each triple.
template <typename Function>
py::array_t<double> per_triple(const Triples& values, Function function) {
  // A 0-d array has no last axis and is rejected before shape() is read at index ndim - 1.
  if (values.ndim() < 1 || values.shape(values.ndim() - 1) != 3) {
    throw py::value_error("expected an array of shape (..., 3)");
  }
  // The output is a new float64 array of the input's shape in C order. Because the input is
  // C-contiguous too, flat index i refers to the same element in both; with the last axis 3, each
  // run of three doubles is one triple.
  py::array_t<double> out(std::vector<py::ssize_t>(values.shape(), values.shape() + values.ndim()));
  const double* source = values.data();
  double* target = out.mutable_data();
  // size() counts doubles, not triples, hence the step of 3. For shape (2, 4, 3) the loop visits i
  // = 0, 3, ..., 21, which is 8 triples; for shape (0, 3) it does nothing and returns an empty (0,
  // 3) array.
  for (py::ssize_t i = 0; i < values.size(); i += 3) {
    const cv::Vec3d result = function(cv::Vec3d(source[i], source[i + 1], source[i + 2]));
    for (int c = 0; c < 3; ++c) target[i + c] = result[c];
  }
  return out;
}

}  // namespace

void bind_calibrate(py::module_& m) {
  // The handles are static locals because the translator below is a lambda without captures and
  // can reach them only that way. Error is made first because every other class lists it as a
  // base.
  static const py::handle error =
      new_exception(m, "Error", py::make_tuple(py::module_::import("builtins").attr("Exception")),
                    "Every error of spectrova.");
  const py::module_ builtins = py::module_::import("builtins");
  // With two bases, Python's except ValueError catches this class as well as except
  // spectrova.Error; the same pattern holds for the RuntimeError and TypeError classes below.
  static const py::handle invalid =
      new_exception(m, "InvalidArgument", py::make_tuple(error, builtins.attr("ValueError")),
                    "An argument the library cannot work with (also a ValueError).");
  static const py::handle no_chart =
      new_exception(m, "ChartNotFound", py::make_tuple(error, builtins.attr("RuntimeError")),
                    "A photograph shows no chart the detector finds.");
  static const py::handle no_patch =
      new_exception(m, "NoPatchToFit", py::make_tuple(error, builtins.attr("RuntimeError")),
                    "Filtering left no patch to fit.");
  new_exception(m, "UnusableCalibration", py::make_tuple(error, builtins.attr("RuntimeError")),
                "A calibration file that cannot be read or used (also a RuntimeError).");
  static const py::handle wrong_type =
      new_exception(m, "InvalidType", py::make_tuple(error, builtins.attr("TypeError")),
                    "An argument of a kind the library does not take, such as an array of\n"
                    "another dtype or shape (also a TypeError).");
  static const py::handle failure =
      new_exception(m, "RuntimeFailure", py::make_tuple(error, builtins.attr("RuntimeError")),
                    "Work the library could not do: a file it cannot read or write, a\n"
                    "Solver without a calibration (also a RuntimeError).");
  // Every native failure as a spectrova.Error and the builtin it stands for.
  // IndexError, KeyError, StopIteration and the like keep their protocol
  // meaning, and MemoryError stays what it is.
  py::register_exception_translator([](std::exception_ptr thrown) {
    // A null pointer rethrows nothing, so no handler runs and no Python error is set.
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const ChartNotFound& e) {
      py::set_error(no_chart, e.what());
    } catch (const NoPatchToFit& e) {
      py::set_error(no_patch, e.what());
    } catch (const std::invalid_argument& e) {
      py::set_error(invalid, e.what());
    } catch (const py::value_error& e) {
      py::set_error(invalid, e.what());
    } catch (const py::type_error& e) {
      py::set_error(wrong_type, e.what());
    } catch (const py::builtin_exception&) {
      // Rethrowing from a translator passes the exception on to the next translator, which here is
      // pybind11's own. That is how IndexError, StopIteration and MemoryError (from
      // std::bad_alloc) keep their builtin classes.
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::domain_error& e) {
      // std::domain_error, like std::invalid_argument, means a bad argument, so it also maps to
      // InvalidArgument. Anything else derived from std::exception becomes RuntimeFailure, and
      // exceptions outside std::exception go on untouched.
      py::set_error(invalid, e.what());
    } catch (const std::exception& e) {
      py::set_error(failure, e.what());
    }
  });

  m.attr("NEUTRAL_CHROMA") = kNeutralChroma;
  // The three weights are exposed as a Python tuple, so the constant cannot be changed from
  // Python.
  m.attr("LUMINANCE_WEIGHTS") =
      py::make_tuple(kLuminanceWeights[0], kLuminanceWeights[1], kLuminanceWeights[2]);
  m.attr("MINIMUM_PATCH_SAMPLES") = kMinimumPatchSamples;
  m.attr("CALIBRATE_MODEL") = kCalibrateModel;

  m.def(
      "is_neutral",
      [](const Triple& lab) {
        // A Triple parameter accepts any Python sequence of exactly three numbers. Any other
        // length fails pybind11's conversion and raises TypeError before the body runs.
        return is_neutral({lab[0], lab[1], lab[2]});
      },
      py::arg("reference_lab"),
      "Whether a reference L*a*b* is one of the chart's greys: chroma at most NEUTRAL_CHROMA.");
  m.def(
      "linear_srgb_to_lab",
      [](const Triples& rgb) {
        // forcecast lets integer, float32 or non-contiguous input through as a float64 C-order
        // copy. The result is always float64 with the input's shape.
        return per_triple(rgb, [](const cv::Vec3d& v) { return linear_srgb_to_lab(v); });
      },
      py::arg("rgb"),
      "Linear sRGB (D65) to CIE L*a*b* relative to D50 (Bradford), over the last axis of\n"
      "an array of shape (..., 3): the conversion the fit minimises its error in.");
  m.def(
      "lab_to_linear_srgb",
      [](const Triples& lab) {
        return per_triple(lab, [](const cv::Vec3d& v) { return lab_to_linear_srgb(v); });
      },
      py::arg("lab"), "The inverse of linear_srgb_to_lab.");
  m.def(
      "delta_e_2000",
      [](const Triples& reference, const Triples& sample) {
        // Both shapes must be equal; there is no broadcasting, so reference (5, 3) with sample (1,
        // 3) is rejected.
        const std::vector<py::ssize_t> shape(reference.shape(),
                                             reference.shape() + reference.ndim());
        if (shape.empty() || shape.back() != 3 ||
            shape != std::vector<py::ssize_t>(sample.shape(), sample.shape() + sample.ndim())) {
          throw py::value_error("reference and sample must be arrays of one shape (..., 3)");
        }
        // Both arrays have the same C-order shape, so the i-th triple sits at 3i in each buffer.
        const py::ssize_t count = reference.size() / 3;
        const double* a = reference.data();
        const double* b = sample.data();
        // totals drops the last axis: for shape (3,) it is a 0-d array holding one value, and the
        // single total is written to total[0].
        py::array_t<double> totals(std::vector<py::ssize_t>(shape.begin(), shape.end() - 1));
        py::array_t<double> weighted(shape);
        double* total = totals.mutable_data();
        double* part = weighted.mutable_data();
        for (py::ssize_t i = 0; i < count; ++i) {
          const ColourDifference d = delta_e_2000(cv::Vec3d(a[3 * i], a[3 * i + 1], a[3 * i + 2]),
                                                  cv::Vec3d(b[3 * i], b[3 * i + 1], b[3 * i + 2]));
          total[i] = d.total;
          part[3 * i] = d.lightness;
          part[3 * i + 1] = d.chroma;
          part[3 * i + 2] = d.hue;
        }
        // Both arrays are built fully before they are returned together as one Python tuple.
        return py::make_tuple(totals, weighted);
      },
      py::arg("reference"), py::arg("sample"),
      "CIEDE2000 from reference to sample (L*a*b* arrays of one shape (..., 3)) and its\n"
      "signed weighted lightness, chroma and hue parts (dL'/S_L, dC'/S_C, dH'/S_H):\n"
      "(totals of shape (...), parts of shape (..., 3)).");
  m.def("minimum_leave_one_out_positions", &minimum_leave_one_out_positions, py::arg("model"),
        "The fewest chart positions calibrate reports leave-one-out errors on for the model:\n"
        "one more than Solver.minimum_patch_count(model).");
  m.def("describe_missing", &describe_missing, py::arg("missing"),
        "Why detect made no record of a chart position (clipped, too dark, or too few pixels).");

  py::class_<ErrorSummary>(m, "ErrorSummary")
      .def_readonly("count", &ErrorSummary::count)
      .def_readonly("mean", &ErrorSummary::mean)
      .def_readonly("median", &ErrorSummary::median)
      .def_readonly("p90", &ErrorSummary::p90)
      .def_readonly("max", &ErrorSummary::max);

  m.def("summarise", &summarise, py::arg("errors"),
        "Mean, median, 90th percentile (linear between ranks) and maximum of a list of\n"
        "errors; None for an empty list.");

  py::class_<Finding>(m, "Finding")
      .def_readonly("photo", &Finding::photo,
                    "The photograph's name; None for the whole calibration.")
      .def_readonly("check", &Finding::check)
      .def_readonly("reason", &Finding::reason);

  py::class_<PatchResult>(m, "PatchResult")
      .def_readonly("photo", &PatchResult::photo, "Index of the photograph.")
      .def_property_readonly(
          "position", [](const PatchResult& r) { return r.chart_index + 1; },
          "Chart position, from 1.")
      .def_property_readonly("corners",
                             [](const PatchResult& r) {
                               // Each cv::Point2f becomes an (x, y) tuple of floats, in the
                               // record's order.
                               std::vector<std::pair<double, double>> points;
                               for (const cv::Point2f& p : r.corners) points.emplace_back(p.x, p.y);
                               return points;
                             })
      .def_property_readonly("reference_lab",
                             [](const PatchResult& r) { return triple(r.reference_lab); })
      .def_property_readonly("measured_rgb",
                             [](const PatchResult& r) { return triple(r.measured_rgb); })
      .def_property_readonly("calibrated_rgb",
                             [](const PatchResult& r) { return triple(r.calibrated_rgb); })
      .def_property_readonly("calibrated_lab",
                             [](const PatchResult& r) { return triple(r.calibrated_lab); })
      .def_property_readonly("delta_e", [](const PatchResult& r) { return r.fitted.total; })
      .def_property_readonly("delta_parts", [](const PatchResult& r) { return parts(r.fitted); })
      .def_property_readonly("loo_delta_e",
                             [](const PatchResult& r) -> std::optional<double> {
                               // None when the record has no leave-one-out difference;
                               // loo_delta_parts follows the same rule.
                               if (!r.leave_one_out) return std::nullopt;
                               return r.leave_one_out->total;
                             })
      .def_property_readonly(
          "loo_delta_parts",
          [](const PatchResult& r) -> std::optional<std::tuple<double, double, double>> {
            if (!r.leave_one_out) return std::nullopt;
            return parts(*r.leave_one_out);
          })
      .def_readonly("neutral", &PatchResult::neutral)
      .def_readonly("passes_normality", &PatchResult::passes_normality)
      .def_readonly("reliability", &PatchResult::reliability)
      .def_readonly("pixel_count", &PatchResult::pixel_count)
      .def_property_readonly(
          "censored", [](const PatchResult& r) { return python::tuple_from_censored(r.censored); },
          "The record's censored channels (PatchStatistics.censored): its input is partly\n"
          "unknown, and the summaries leave it out.");

  py::class_<PhotographResult>(m, "PhotographResult")
      .def_readonly("records", &PhotographResult::records)
      .def_readonly("missing", &PhotographResult::missing)
      .def_readonly("reasons", &PhotographResult::reasons);

  py::class_<Calibration>(m, "Calibration")
      .def_readonly("solver", &Calibration::solver)
      .def_readonly("usable", &Calibration::usable)
      .def_readonly("trustworthy", &Calibration::trustworthy)
      .def_readonly("photographs", &Calibration::photographs)
      .def_readonly("results", &Calibration::results)
      .def_readonly("positions", &Calibration::positions)
      .def_readonly("leave_one_out", &Calibration::leave_one_out)
      .def_readonly("leave_one_out_neutral", &Calibration::leave_one_out_neutral)
      .def_readonly("fitted", &Calibration::fitted)
      .def_readonly("fitted_neutral", &Calibration::fitted_neutral)
      .def_readonly("findings", &Calibration::findings);

  m.def(
      "calibrate",
      [](const std::vector<python::PhotoArray>& images, const std::vector<double>& exposures,
         const std::vector<std::string>& names, const std::string& model, bool linear,
         bool filter_normal, int chart,
         const std::optional<std::vector<std::array<double, 3>>>& reference_lab, bool verbose,
         const std::optional<std::function<void(std::size_t)>>& on_detect,
         std::optional<bool> censored) {
        // This check runs before any image is converted, so mismatched lengths raise
        // InvalidArgument through the translator without wasted work.
        if (images.size() != exposures.size() || images.size() != names.size()) {
          throw std::invalid_argument("images, exposures and names differ in number");
        }
        std::vector<Photograph> photographs;
        for (std::size_t i = 0; i < images.size(); ++i) {
          // Photographs keep the order of images, so index i in on_detect(i) refers to images[i].
          photographs.push_back({python::image_from_array(images[i]), exposures[i], names[i]});
        }
        // Fields not set here keep CalibrateOptions' defaults. Options that are None in Python
        // leave their default in place.
        CalibrateOptions options;
        options.model = model;
        options.linear = linear;
        options.filter_normal = filter_normal;
        // chart is the chart's patch count (default 24), turned into a chart type by the shared
        // conversion.
        options.chart_type = python::chart_type_from_patches(chart);
        if (reference_lab) {
          for (const std::array<double, 3>& lab : *reference_lab) {
            // Each three-number entry becomes one reference L*a*b*, in the given order.
            options.reference_lab.emplace_back(lab[0], lab[1], lab[2]);
          }
        }
        options.verbose = verbose;
        // pybind11/functional wraps the Python callable, and the wrapper takes the GIL back
        // whenever calibrate calls it during the release below.
        if (on_detect) options.on_detect = *on_detect;
        if (censored) options.censored = *censored;
        // All Python objects have been read by this point, so the GIL can be dropped and other
        // Python threads can run during the long native call. The returned Calibration is turned
        // into a Python object only after release's destructor has reacquired the GIL.
        py::gil_scoped_release release;
        return calibrate(photographs, options);
      },
      py::arg("images"), py::arg("exposures"), py::arg("names"), py::kw_only(),
      py::arg("model") = kCalibrateModel, py::arg("linear") = false,
      py::arg("filter_normal") = false, py::arg("chart") = 24,
      py::arg("reference_lab") = py::none(), py::arg("verbose") = false,
      py::arg("on_detect") = py::none(), py::arg("censored") = py::none(),
      "Calibrate a camera from photographs of the chart (uint8 or uint16 BGR arrays, one\n"
      "exposure and one name each): detection, the fit, leave-one-out and every quality\n"
      "check in one call. on_detect(i) is called before the chart is looked for in\n"
      "photograph i. chart and reference_lab choose the chart and its references as for\n"
      "detect. Raises ChartNotFound for a photograph without a chart, NoPatchToFit\n"
      "when filter_normal leaves nothing. censored (None: CalibrateOptions' default, on, as\n"
      "in the command) also fits patches with one channel crushed to black, that channel a\n"
      "bound; False leaves them missing.");
}
