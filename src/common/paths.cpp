#include "common/paths.hpp"

#include <stdexcept>

namespace spectrova::detail {

void require_valid_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    throw std::invalid_argument("Path contains a NUL character.");
  }
}

}  // namespace spectrova::detail
