// The _spectrova_pictures extension module: reading and writing pictures
// (bind_io.cpp), apart from _spectrova because it loads OpenImageIO. Its
// names are reached as _spectrova's too, which imports this module on first
// use of one of them.
#include <pybind11/pybind11.h>

namespace py = pybind11;

void bind_io(py::module_& m);

PYBIND11_MODULE(_spectrova_pictures, m, py::multiple_interpreters::not_supported()) {
  m.doc() = "spectrova \u2014 reading and writing pictures through OpenImageIO";
  // _spectrova registers the translation of the library's errors (an
  // std::invalid_argument raises its InvalidArgument), which these calls share.
  py::module_::import("_spectrova");
  bind_io(m);
}
