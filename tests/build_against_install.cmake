# Installs the built library into a scratch prefix, then configures and builds
# the project in SOURCE_DIR against it, as a user of the package would, and
# runs PROGRAM from that build with the list ARGS. With WARNING_FLAGS the
# project is compiled with them.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${SPECTROVA_BINARY_DIR}"
                        --prefix "${WORK_DIR}/prefix"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed: ${result}")
endif()
# The same generator and build tool as the build under test: a machine may
# have Ninja and no make, CMake's default.
load_cache("${SPECTROVA_BINARY_DIR}" READ_WITH_PREFIX parent_ CMAKE_GENERATOR CMAKE_MAKE_PROGRAM)
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build"
                        -G "${parent_CMAKE_GENERATOR}"
                        "-DCMAKE_MAKE_PROGRAM=${parent_CMAKE_MAKE_PROGRAM}"
                        "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix"
                        "-DCMAKE_CXX_FLAGS=${WARNING_FLAGS}"
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "configure failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "build failed: ${result}")
endif()
execute_process(COMMAND "${WORK_DIR}/build/${PROGRAM}" ${ARGS}
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "${PROGRAM} failed: ${result}")
endif()
