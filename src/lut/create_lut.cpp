#include "lut/create_lut.hpp"

#include "lut/lattice.hpp"
#include "spectrova/lut.hpp"

namespace spectrova {

namespace OCIO = OCIO_NAMESPACE;

namespace detail {

OCIO::Lut3DTransformRcPtr create_lut_transform(const Solver& solver, int lut_size) {
  check_lut_size(lut_size);
  OCIO::Lut3DTransformRcPtr lut = OCIO::Lut3DTransform::Create();
  // OpenColorIO refuses sizes it cannot hold here, before any point is sampled.
  lut->setGridSize(static_cast<unsigned long>(lut_size));
  lut->setInterpolation(OCIO::INTERP_LINEAR);
  for (int r = 0; r < lut_size; ++r) {
    // Rows green, columns blue.
    const cv::Mat slice = infer_lattice_slice(solver, lut_size, 0, r);
    for (int g = 0; g < lut_size; ++g) {
      const cv::Vec3f* row = slice.ptr<cv::Vec3f>(g);
      for (int b = 0; b < lut_size; ++b) {
        lut->setValue(r, g, b, row[b][0], row[b][1], row[b][2]);
      }
    }
  }
  return lut;
}

}  // namespace detail

LutProcessor create_lut(const Solver& solver, int lut_size) {
  const OCIO::Lut3DTransformRcPtr lut = detail::create_lut_transform(solver, lut_size);
  // The configuration lives for this call only, so its processor cache would
  // never serve; filling it would cost a hash of the whole table.
  const OCIO::ConfigRcPtr config = OCIO::Config::CreateRaw()->createEditableCopy();
  config->setProcessorCacheFlags(OCIO::PROCESSOR_CACHE_OFF);
  return config->getProcessor(lut)->getDefaultCPUProcessor();
}

}  // namespace spectrova
