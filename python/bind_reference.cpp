// read_reference: a chart's measured references from its CGATS file.
#include <filesystem>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "conversions.hpp"
#include "spectrova/reference.hpp"

namespace py = pybind11;

// Binds read_reference. It accepts a str or os.PathLike path through pybind11's filesystem caster
// and returns plain nested lists rather than native vectors.
void bind_reference(py::module_& m) {
  m.def(
      "read_reference",
      [](const std::filesystem::path& path, int chart) {
        // The chart size is mapped before the file is opened, so any value other than 24 or 140
        // fails at once with std::invalid_argument.
        const spectrova::ChartType chart_type = spectrova::python::chart_type_from_patches(chart);
        std::vector<std::vector<double>> table;
        // Each L*a*b* triple becomes a three-element list, kept in the reader's patch order. For
        // example, a 24-patch file gives 24 rows of [L, a, b].
        for (const cv::Vec<double, 3>& lab : spectrova::read_reference(path.string(), chart_type)) {
          table.push_back({lab[0], lab[1], lab[2]});
        }
        return table;
      },
      py::arg("path"), py::kw_only(), py::arg("chart") = 24,
      "The measured L*a*b* (D50) of every patch of the chart of 24 or 140 patches, in\n"
      "detect's position order, from a CGATS (IT8) file read by LittleCMS: fields\n"
      "LAB_L, LAB_A, LAB_B (relative to D50) or XYZ_X, XYZ_Y, XYZ_Z (Y = 100 for white;\n"
      "under D55, D65, D75, A or C adapted to D50 by Bradford), the illuminant from\n"
      "ILLUMINANT or WEIGHTING_FUNCTION (D50 when the file states none). Each row's\n"
      "position is its SAMPLE_ID (or SAMPLE_NAME): A1..D6 on the 24-patch chart (letter\n"
      "the row), A1..N10 on the 140-patch chart (letter the column; detect's order starts\n"
      "at A10), or 1..n in the chart maker's order (A1, A2, .. D6; A1, B1, .. N10).\n"
      "A file that cannot be read raises RuntimeError; a file that is no CGATS, lacks\n"
      "those fields, holds another number of patches, names a position twice or one the\n"
      "chart has not, or states an illuminant it cannot be read under, ValueError.");
}
