#include "lut/create_lut.hpp"

#include "lut/lattice.hpp"
#include "lut/output_encoding.hpp"
#include "spectrova/lut.hpp"

namespace spectrova {

namespace OCIO = OCIO_NAMESPACE;

namespace detail {

namespace {

void check_processor_size(int lut_size) {
  check_lut_size(lut_size);
  // OpenColorIO refuses sizes it cannot hold here, before any point is sampled.
  OCIO::Lut3DTransform::Create()->setGridSize(static_cast<unsigned long>(lut_size));
}

}  // namespace

OCIO::Lut3DTransformRcPtr create_lut_transform(const Solver& solver, int lut_size,
                                               double domain_max) {
  check_processor_size(lut_size);
  return create_lut_transform(solver, even_inputs(lut_size, domain_max));
}

OCIO::Lut3DTransformRcPtr create_lut_transform(const Solver& solver,
                                               const std::vector<double>& inputs) {
  const int lut_size = static_cast<int>(inputs.size());
  check_lut_size(lut_size);
  OCIO::Lut3DTransformRcPtr lut = OCIO::Lut3DTransform::Create();
  lut->setGridSize(static_cast<unsigned long>(lut_size));
  lut->setInterpolation(OCIO::INTERP_LINEAR);
  // Every slice from one calibration, whatever solve or load does meanwhile.
  const Solver held(solver);
  for (int r = 0; r < lut_size; ++r) {
    // Rows green, columns blue.
    const cv::Mat slice = infer_lattice_slice(held, inputs, 0, r);
    for (int g = 0; g < lut_size; ++g) {
      const cv::Vec3f* row = slice.ptr<cv::Vec3f>(g);
      require_finite(&row[0][0], static_cast<std::size_t>(lut_size) * 3, "The LUT");
      for (int b = 0; b < lut_size; ++b) {
        lut->setValue(r, g, b, row[b][0], row[b][1], row[b][2]);
      }
    }
  }
  return lut;
}

}  // namespace detail

LutProcessor create_lut(const Solver& solver, int lut_size, const LutOptions& options) {
  detail::check_lut_options(options);
  detail::check_processor_size(lut_size);
  // The lattice from one calibration, whatever solve or load does meanwhile.
  const Solver held(solver);
  check_lut_domain(held, options);
  const OCIO::Lut3DTransformRcPtr lut =
      detail::create_lut_transform(held, lut_size, options.domain_max);
  const OCIO::GroupTransformRcPtr output = detail::output_transform(options);
  if (!output && options.domain_max == 1.0) return detail::cpu_processor(lut);
  // The table's own domain is [0, 1]: a wider lattice is reached by scaling
  // the input into it. The encoding follows the interpolation, so that its
  // steep toe is evaluated exactly rather than between lattice points.
  OCIO::GroupTransformRcPtr group = OCIO::GroupTransform::Create();
  if (options.domain_max != 1.0) {
    group->appendTransform(detail::uniform_scale(1.0 / options.domain_max));
  }
  group->appendTransform(lut);
  if (output) group->appendTransform(output);
  return detail::cpu_processor(group);
}

}  // namespace spectrova
