// The _spectrova extension module: registration only; conversions live in
// conversions.hpp.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(_spectrova, m, py::multiple_interpreters::not_supported()) {
  m.doc() = "spectrova \u2014 ColorChecker camera calibration";
}
