// The report picture's drawing (src/report): the Python names, arguments and
// docstrings.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "conversions.hpp"
#include "report/report_canvas.hpp"

namespace py = pybind11;
using spectrova::detail::ReportCanvas;
using spectrova::python::PhotoArray;
using spectrova::python::Uint8Array;

namespace {

using Pair = std::array<int, 2>;
using Bgr = std::array<int, 3>;

// Converts a Python (x, y) pair to an OpenCV point.
cv::Point point(const Pair& xy) { return {xy[0], xy[1]}; }
// Widens the three BGR ints into a cv::Scalar whose fourth component is zero. Values are not
// clamped here.
cv::Scalar colour(const Bgr& bgr) { return {double(bgr[0]), double(bgr[1]), double(bgr[2])}; }

}  // namespace

// Binds ReportCanvas, the drawing surface for the report. Picture arguments are either read in
// place (scaled) or copied in (place), and the pixels always leave as a fresh owning array, so no
// Python array ever shares memory with a canvas.
void bind_report(py::module_& m) {
  py::class_<ReportCanvas>(m, "ReportCanvas",
                           "A piece of the report picture, 8-bit BGR, drawn with the module's "
                           "OpenCV.")
      .def(py::init<int, int, int>(), py::arg("width"), py::arg("height"), py::arg("grey"),
           "width x height pixels of one grey level.")
      .def_static(
          "scaled",
          [](const PhotoArray& picture, const std::array<int, 4>& region, const Pair& size) {
            // held keeps the photograph's memory alive (the array, or its dense copy) while scaled
            // reads the view. The picture is read in place, not copied, before it is resized.
            py::object held;
            const cv::Mat view = spectrova::python::view_of_photo(picture, held);
            // cv::Rect built from two points takes the smaller corner as its origin and the
            // difference as its size, so reversed corners name the same region. For example, (10,
            // 20, 110, 70) becomes a 100 x 50 rectangle at (10, 20).
            return ReportCanvas::scaled(
                view, cv::Rect(cv::Point(region[0], region[1]), cv::Point(region[2], region[3])),
                cv::Size(size[0], size[1]));
          },
          py::arg("picture"), py::arg("region"), py::arg("size"),
          "The region (x0, y0, x1, y1) of a uint8 or uint16 BGR picture (16-bit levels\n"
          "taken to 8 bits), resized to size (width, height) by pixel-area averaging.\n"
          "Raises ValueError when the region does not lie inside the picture.")
      .def(
          "label",
          [](ReportCanvas& canvas, const std::string& text, const Pair& origin, double scale,
             int thickness,
             bool halo) { canvas.label(text, point(origin), scale, thickness, halo); },
          py::arg("text"), py::arg("origin"), py::kw_only(), py::arg("scale") = 0.5,
          py::arg("thickness") = 1, py::arg("halo") = true,
          "White text with the left end of its baseline at origin (x, y), in OpenCV's\n"
          "Hershey simplex font at scale; over a black outline when halo.")
      .def(
          "outline",
          [](ReportCanvas& canvas, const std::vector<Pair>& points, const Bgr& bgr, int thickness) {
            std::vector<cv::Point> corners;
            // Points are converted one by one in their given order; this binding does not check
            // how many there are.
            for (const Pair& xy : points) corners.push_back(point(xy));
            canvas.outline(corners, colour(bgr), thickness);
          },
          py::arg("points"), py::arg("bgr"), py::arg("thickness"),
          "The closed antialiased polygon through points [(x, y), ...].")
      .def(
          "rectangle",
          [](ReportCanvas& canvas, const Pair& corner, const Pair& opposite, const Bgr& bgr,
             int thickness) {
            canvas.rectangle(point(corner), point(opposite), colour(bgr), thickness);
          },
          py::arg("corner"), py::arg("opposite"), py::arg("bgr"), py::arg("thickness"),
          "The rectangle between two opposite corners (x, y), filled when thickness is\n"
          "negative.")
      .def(
          "place",
          [](ReportCanvas& canvas, const Uint8Array& picture, const Pair& origin,
             const std::optional<Pair>& size) {
            // image_from_array copies the uint8 picture into an owned image, so place does not
            // depend on the array afterwards. An absent size becomes an empty cv::Size, which
            // according to the docstring means placing without a resize.
            canvas.place(spectrova::python::image_from_array(picture), point(origin),
                         size ? cv::Size((*size)[0], (*size)[1]) : cv::Size());
          },
          py::arg("picture"), py::arg("origin"), py::kw_only(), py::arg("size") = py::none(),
          "An (H, W, 3) uint8 BGR picture placed with its top left at origin (x, y),\n"
          "resized bilinearly to size (width, height) first when given. Raises ValueError\n"
          "when it does not fit.")
      .def_property_readonly(
          "pixels",
          [](const ReportCanvas& canvas) {
            // The clone gives the returned array its own memory, so drawing on the canvas later
            // leaves an earlier result unchanged.
            return spectrova::python::array_owning_image(canvas.pixels().clone());
          },
          "A copy of the pixels, (H, W, 3) uint8 BGR.");
  m.def(
      "viridis_scale",
      [] { return spectrova::python::array_owning_image(spectrova::detail::viridis_scale()); },
      "OpenCV's viridis colour map, (256, 1, 3) uint8 BGR from dark violet to yellow.");
}
