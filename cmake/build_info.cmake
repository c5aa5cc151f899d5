# SPDX-License-Identifier: BSD-2-Clause
# git_head and build_hostname are fixed when the build is configured and compiled
# into every program's usage text.
# A build from a copy of the tree without git (the Debian package's) is given it with
# -DVEXA_GIT_HEAD=.
if(NOT VEXA_GIT_HEAD)
  execute_process(COMMAND git rev-parse --short HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE VEXA_GIT_HEAD OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(NOT VEXA_GIT_HEAD)
  set(VEXA_GIT_HEAD "unknown")
endif()
cmake_host_system_information(RESULT VEXA_BUILD_HOSTNAME QUERY HOSTNAME)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.cpp.in
               ${CMAKE_BINARY_DIR}/generated/build_info.cpp @ONLY)
