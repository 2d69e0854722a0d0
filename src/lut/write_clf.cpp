/*
 * Writes a calibration as a Common LUT Format file through OpenColorIO. The process list scales
 * camera values into [0, 1], applies the lightness shaper as a 1D LUT, and then looks up a 3D
 * lattice sampled at the shaper's inverse. It ends with the exposure scale and output encoding
 * when the options ask for them. Options, size and title are all checked before the solver is
 * copied and sampled. The file is staged and committed only after OpenColorIO has written the
 * whole list to memory.
 */
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/replace_file.hpp"
#include "lut/create_lut.hpp"
#include "lut/lattice.hpp"
#include "lut/output_encoding.hpp"
#include "lut/shaper.hpp"
#include "lut/text_field.hpp"
#include "spectrova/lut.hpp"

namespace spectrova {

namespace OCIO = OCIO_NAMESPACE;

namespace {

// This is the length of the 1D shaper LUT, and the shaper is also tabulated at this many inputs,
// so each table entry becomes one curve value.
constexpr int kShaperEntries = 4096;

// OpenColorIO's name for its CLF writer, found by the format's extension.
const char* clf_format_name() {
  // The writer's name is OpenColorIO's own, so it is looked up by its extension on each write, and
  // the write fails if no writer has the "clf" extension.
  for (int i = 0; i < OCIO::GroupTransform::GetNumWriteFormats(); ++i) {
    if (std::strcmp(OCIO::GroupTransform::GetFormatExtensionByIndex(i), "clf") == 0) {
      return OCIO::GroupTransform::GetFormatNameByIndex(i);
    }
  }
  throw std::runtime_error("This OpenColorIO cannot write CLF");
}

}  // namespace

void write_clf(const Solver& solver, const std::string& path, int lut_size,
               const std::string& title, const LutOptions& options) {
  detail::check_lut_options(options);
  detail::check_lut_size(lut_size);
  detail::check_text_field(title, "CLF title", false);
  // Shaper and lattice from one calibration, whatever solve or load does meanwhile.
  const Solver held(solver);
  check_lut_domain(held, options);
  const detail::Shaper shaper(held, options.domain_max, kShaperEntries);
  // The lattice is sampled at the shaper's inverse, so lattice point m sits where the curve sends
  // camera input to u = m / (N - 1). The curve followed by the lattice then reproduces the
  // calibration at those points.
  const OCIO::Lut3DTransformRcPtr lattice =
      detail::create_lut_transform(held, shaper.lattice_inputs(lut_size));

  OCIO::Lut1DTransformRcPtr curve = OCIO::Lut1DTransform::Create();
  curve->setLength(kShaperEntries);
  curve->setInterpolation(OCIO::INTERP_LINEAR);
  for (int k = 0; k < kShaperEntries; ++k) {
    const auto value = static_cast<float>(shaper.table()[k]);
    curve->setValue(static_cast<unsigned long>(k), value, value, value);
  }

  OCIO::GroupTransformRcPtr group = OCIO::GroupTransform::Create();
  // The scale brings the domain onto the shaper's [0, 1]: with domain_max 4, a camera value of 2
  // reaches the curve as 0.5. A unit domain skips the identity matrix.
  if (options.domain_max != 1.0)
    group->appendTransform(detail::uniform_scale(1.0 / options.domain_max));
  group->appendTransform(curve);
  group->appendTransform(lattice);
  // output_transform returns null when the options ask for no change, and then the list ends at
  // the lattice.
  if (const OCIO::GroupTransformRcPtr output = detail::output_transform(options)) {
    group->appendTransform(output);
  }
  OCIO::FormatMetadata& metadata = group->getFormatMetadata();
  metadata.setName(title.c_str());
  const std::string description =
      "Camera RGB to " + output_encoding_name(options.encoding) + ", by spectrova";
  metadata.addChildElement(OCIO::METADATA_DESCRIPTION, description.c_str());

  // Staged beside the target and renamed over it once complete, as the cube.
  std::ostringstream out;
  // Every transform in the group is self-contained, so a raw configuration is enough for the
  // writer.
  group->write(OCIO::Config::CreateRaw(), clf_format_name(), out);
  detail::ReplacementFile file(path);
  file.write(out.str());
  file.commit();
}

}  // namespace spectrova
