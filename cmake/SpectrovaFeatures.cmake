# Differences between the dependency versions found on the machine, passed
# to the sources as compile definitions.
include(CheckCXXSourceCompiles)

set(SPECTROVA_FEATURE_DEFINITIONS "")

set(CMAKE_REQUIRED_INCLUDES ${OpenCV_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${OpenCV_LIBS})
check_cxx_source_compiles([=[
#include <opencv2/mcc.hpp>
int main() {
  cv::Ptr<cv::mcc::CChecker> checker = cv::mcc::CChecker::create();
  std::vector<cv::Point2f> corners = checker->getColorCharts();
  return static_cast<int>(corners.size());
}
]=] SPECTROVA_HAVE_GET_COLOR_CHARTS)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)

if(SPECTROVA_HAVE_GET_COLOR_CHARTS)
  list(APPEND SPECTROVA_FEATURE_DEFINITIONS SPECTROVA_HAVE_GET_COLOR_CHARTS=1)
endif()

# On x86-64 the tone curve of Solver::infer is also built for AVX2 and AVX-512
# and chosen at run time from what the processor offers.
set(CMAKE_REQUIRED_FLAGS "-mavx512f -mavx512dq -mavx2 -mfma")
check_cxx_source_compiles([=[
#include <immintrin.h>
int main() {
  __builtin_cpu_init();
  const __m512d twice = _mm512_add_pd(_mm512_set1_pd(1.0), _mm512_set1_pd(1.0));
  return __builtin_cpu_supports("avx512f") ? static_cast<int>(_mm512_reduce_add_pd(twice)) : 0;
}
]=] SPECTROVA_HAVE_X86_64_KERNELS)
unset(CMAKE_REQUIRED_FLAGS)

if(SPECTROVA_HAVE_X86_64_KERNELS)
  list(APPEND SPECTROVA_FEATURE_DEFINITIONS SPECTROVA_HAVE_X86_64_KERNELS=1)
endif()

# OpenColorIO's built-in transforms (2.1 and later) hold the ACES matrices and
# curves that the acescg and acescct output encodings are made of; whether a
# given one is registered is asked at run time.
set(CMAKE_REQUIRED_LIBRARIES OpenColorIO::OpenColorIO)
check_cxx_source_compiles([=[
#include <OpenColorIO/OpenColorIO.h>
int main() {
  OCIO_NAMESPACE::BuiltinTransformRcPtr transform = OCIO_NAMESPACE::BuiltinTransform::Create();
  return static_cast<int>(OCIO_NAMESPACE::BuiltinTransformRegistry::Get()->getNumBuiltins());
}
]=] SPECTROVA_HAVE_OCIO_BUILTIN_TRANSFORMS)
unset(CMAKE_REQUIRED_LIBRARIES)

if(SPECTROVA_HAVE_OCIO_BUILTIN_TRANSFORMS)
  list(APPEND SPECTROVA_FEATURE_DEFINITIONS SPECTROVA_HAVE_OCIO_BUILTIN_TRANSFORMS=1)
endif()
