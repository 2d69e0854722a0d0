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
