# Provides the target OpenColorIO::OpenColorIO. Uses OpenColorIO's own package
# configuration where CMake finds it; some distributions install that file
# outside CMake's search layout, and there the pkg-config file serves.
find_package(OpenColorIO CONFIG QUIET)
if(NOT TARGET OpenColorIO::OpenColorIO)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SPECTROVA_OCIO REQUIRED IMPORTED_TARGET OpenColorIO)
  add_library(OpenColorIO::OpenColorIO ALIAS PkgConfig::SPECTROVA_OCIO)
  set(OpenColorIO_VERSION ${SPECTROVA_OCIO_VERSION})
endif()
set(SpectrovaOpenColorIO_FOUND TRUE)
message(STATUS "OpenColorIO ${OpenColorIO_VERSION}")
