// Measurements out (spectrova/measurements.hpp): the Python names, arguments
// and docstrings.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "spectrova/measurements.hpp"

namespace py = pybind11;

// Repacks (rgb, lab) pairs into Measurement records and passes them to write_ti3. The call_guard
// releases the interpreter lock for the whole call.
void bind_measurements(py::module_& m) {
  m.def(
      "write_ti3",
      [](const std::string& path,
         const std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>>& patches,
         const std::string& description) {
        std::vector<spectrova::Measurement> measurements;
        measurements.reserve(patches.size());
        // patches was converted into a C++ vector before the lock was released, so this loop
        // touches no Python object. Values keep their order and range here; any scaling to 0..100
        // is left to write_ti3.
        for (const auto& [rgb, lab] : patches) {
          measurements.push_back({{rgb[0], rgb[1], rgb[2]}, {lab[0], lab[1], lab[2]}});
        }
        spectrova::write_ti3(path, measurements, description);
      },
      py::arg("path"), py::arg("patches"), py::kw_only(), py::arg("description") = "spectrova",
      py::call_guard<py::gil_scoped_release>(),
      "Write the patches, (device RGB in [0, 1], reference L*a*b* D50) pairs, as an\n"
      "ArgyllCMS .ti3 CGATS file of an input device (DEVICE_CLASS INPUT, RGB_R/G/B on\n"
      "0..100, LAB_L/A/B), which colprof makes a profile from. Raises ValueError 'No\n"
      "measurement to write.' or 'A measurement holds a non-finite value.'.");
}
