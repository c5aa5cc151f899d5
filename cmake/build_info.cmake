# git_head and build_hostname are fixed when the build is configured and compiled
# into every program's usage text.
execute_process(COMMAND git rev-parse --short HEAD
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE VEXA_GIT_HEAD OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT VEXA_GIT_HEAD)
  set(VEXA_GIT_HEAD "unknown")
endif()
cmake_host_system_information(RESULT VEXA_BUILD_HOSTNAME QUERY HOSTNAME)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.cpp.in
               ${CMAKE_BINARY_DIR}/generated/build_info.cpp @ONLY)
