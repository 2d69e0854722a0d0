// The output encodings' names, as the native library lists and resolves them.
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "spectrova/lut.hpp"

namespace py = pybind11;

// Exposes the native list of output encodings and its name lookup, copying everything into plain
// Python strings, lists and tuples.
void bind_encodings(py::module_& m) {
  m.def(
      "output_encodings",
      [] {
        // Each entry is copied into a (name, aliases) pair, so Python receives tuples of str and
        // list of str rather than a bound native type.
        std::vector<std::pair<std::string, std::vector<std::string>>> listed;
        for (const spectrova::OutputEncodingNames& e : spectrova::output_encodings()) {
          listed.emplace_back(e.name, e.aliases);
        }
        return listed;
      },
      "Every output encoding as (canonical name, aliases), the canonical names\n"
      "those of OpenColorIO's ACES configs; any of them is accepted, ignoring case.");
  m.def(
      "output_encoding_name",
      [](const std::string& name) {
        // Resolving a name and then naming the result maps any alias, in any case, to its
        // canonical spelling.
        return spectrova::output_encoding_name(spectrova::output_encoding_from_name(name));
      },
      py::arg("name"),
      "The canonical name of an encoding given by any of its names, ignoring case.\n"
      "Raises ValueError for a name no encoding has.");
}
