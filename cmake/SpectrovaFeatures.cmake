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

# OpenColorIO's built-in transforms (2.1 and later) hold the ACES matrices and
# curves that the acescg and acescct output encodings are made of; whether a
# given one is registered is asked at run time.
# try_compile before CMake 3.26 exports imported targets to its project but
# not aliases of them, which the pkg-config route makes: name the target itself.
get_target_property(ocio_target OpenColorIO::OpenColorIO ALIASED_TARGET)
if(NOT ocio_target)
  set(ocio_target OpenColorIO::OpenColorIO)
endif()
set(CMAKE_REQUIRED_LIBRARIES ${ocio_target})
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
