#include <cstring>
#include <iomanip>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/replace_file.hpp"
#include "lut/lattice.hpp"
#include "lut/output_encoding.hpp"
#include "lut/text_field.hpp"
#include "spectrova/lut.hpp"

namespace spectrova {

namespace OCIO = OCIO_NAMESPACE;

namespace {

// The domain's upper end as the cube states it: the unit domain in the form
// every cube has always had, any other in full precision.
std::string domain_max_text(double domain_max) {
  if (domain_max == 1.0) return "1.0";
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::setprecision(17) << domain_max;
  return text.str();
}

}  // namespace

void write_cube(const Solver& solver, const std::string& path, int lut_size,
                const std::string& title, const LutOptions& options) {
  detail::check_lut_options(options);
  detail::check_lut_size(lut_size);
  // The title is written between double quotes on a line of its own, and no
  // .cube reader knows an escape for either.
  detail::check_text_field(title, "Cube title", true);
  // Every slice from one calibration, whatever solve or load does meanwhile.
  const Solver held(solver);
  check_lut_domain(held, options);
  const OCIO::GroupTransformRcPtr output = detail::output_transform(options);
  const OCIO::ConstCPUProcessorRcPtr encode = output ? detail::cpu_processor(output) : nullptr;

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
    const cv::Mat slice = detail::infer_lattice_slice(held, lut_size, 2, b, options.domain_max);
    float* target = table.data() + b * slice_floats;
    std::memcpy(target, slice.ptr<float>(), slice_floats * sizeof(float));
    if (encode) {
      OCIO::PackedImageDesc values(target, static_cast<long>(n * n), 1, 3);
      encode->apply(values);
    }
  }

  detail::require_finite(table.data(), table.size(), "The LUT");

  // The cube goes to a temporary file that replaces the target only once it
  // is complete, so that a failed write never leaves a truncated cube behind.
  // The text is formatted a slice at a time and every write checked.
  detail::ReplacementFile file(path);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  if (!title.empty()) out << "TITLE \"" << title << "\"\n";
  out << "# spectrova output encoding: " << output_encoding_name(options.encoding) << '\n';
  const std::string high = domain_max_text(options.domain_max);
  out << "LUT_3D_SIZE " << lut_size << "\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX " << high << ' '
      << high << ' ' << high << '\n';
  out << std::fixed << std::setprecision(6);
  for (std::size_t i = 0; i < table.size(); i += 3) {
    out << table[i] << ' ' << table[i + 1] << ' ' << table[i + 2] << '\n';
    if ((i + 3) % slice_floats == 0) {
      file.write(out.str());
      out.str(std::string());
    }
  }
  file.write(out.str());
  file.commit();
}

}  // namespace spectrova
