#include <cstring>
#include <fstream>
#include <iomanip>
#include <locale>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/replace_file.hpp"
#include "lut/lattice.hpp"
#include "spectrova/lut.hpp"

namespace spectrova {

void write_cube(const Solver& solver, const std::string& path, int lut_size,
                const std::string& title) {
  detail::check_lut_size(lut_size);
  // The title is written between double quotes on a line of its own, and no
  // .cube reader knows an escape for either.
  if (title.find_first_of("\"\r\n") != std::string::npos) {
    throw std::invalid_argument("Cube title must not contain a double quote or a line break.");
  }

  // Red fastest, blue slowest: entry b N^2 + g N + r, three floats each. Every
  // count is a size_t, so that no product of N overflows.
  const std::size_t n = static_cast<std::size_t>(lut_size);
  const std::size_t slice_floats = n * n * 3;
  std::vector<float> table;
  try {
    table.resize(n * slice_floats);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Not enough memory for a LUT of size " + std::to_string(lut_size));
  }
  for (int b = 0; b < lut_size; ++b) {
    // Rows green, columns red: the slice is already in file order.
    const cv::Mat slice = detail::infer_lattice_slice(solver, lut_size, 2, b);
    std::memcpy(table.data() + b * slice_floats, slice.ptr<float>(), slice_floats * sizeof(float));
  }

  // The cube goes to a temporary file that replaces the target only once it
  // is complete, so that a failed write never leaves a truncated cube behind.
  detail::ReplacementFile file(path);
  std::ofstream out(file.temp_path());
  if (!out) throw std::runtime_error("Failed to open file for writing: " + path);
  out.imbue(std::locale::classic());
  if (!title.empty()) out << "TITLE \"" << title << "\"\n";
  out << "LUT_3D_SIZE " << lut_size << "\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
  out << std::fixed << std::setprecision(6);
  for (std::size_t i = 0; i < table.size(); i += 3) {
    out << table[i] << ' ' << table[i + 1] << ' ' << table[i + 2] << '\n';
  }
  // Buffered lines reach the disk only at the flush; its failure counts too.
  out.close();
  if (!out) throw std::runtime_error("Failed while writing file: " + path);
  file.commit();
}

}  // namespace spectrova
