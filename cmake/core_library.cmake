# SPDX-License-Identifier: BSD-2-Clause
# The one rule for a core library: code that a program, the tests and the fuzz targets
# share, as a static library.
#
#   vexa_core_library(NAME [GLOB DIR [EXCLUDE REGEX...]] [SOURCES FILE...]
#                     INCLUDE DIR... [LINK LIBRARY...])
#
# GLOB takes every *.cpp of DIR but those matching an EXCLUDE expression; SOURCES adds
# files by name. INCLUDE and LINK are public: a user of the library gets them too.
#
# Where fuzz targets are built (VEXA_WITH_FUZZ_TARGETS, fuzz_build.cmake) the library
# also has a twin NAME_fuzz: the same sources compiled with VEXA_FUZZ_HOOKS, which makes
# the code's stops (assertions, die, the usage text) catchable, and with the fuzz
# build's instrumentation; it links the twins of the core libraries in LINK (defined
# before it) and the other libraries as they are. The normal library stays as it is in
# every build.
function(vexa_core_library name)
  cmake_parse_arguments(PARSE_ARGV 1 core "" "GLOB" "EXCLUDE;SOURCES;INCLUDE;LINK")
  if(core_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vexa_core_library(${name}): unknown arguments ${core_UNPARSED_ARGUMENTS}")
  endif()
  set(sources)
  if(core_GLOB)
    file(GLOB sources CONFIGURE_DEPENDS ${core_GLOB}/*.cpp)
    foreach(pattern ${core_EXCLUDE})
      list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
  endif()
  list(APPEND sources ${core_SOURCES})

  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${core_LINK})
  set(targets ${name})

  if(VEXA_WITH_FUZZ_TARGETS)
    set(twin_links)
    foreach(library ${core_LINK})
      if(TARGET ${library}_fuzz)
        list(APPEND twin_links ${library}_fuzz)
      else()
        list(APPEND twin_links ${library})
      endif()
    endforeach()
    add_library(${name}_fuzz STATIC ${sources})
    target_compile_definitions(${name}_fuzz PRIVATE VEXA_FUZZ_HOOKS)
    target_compile_options(${name}_fuzz PRIVATE ${VEXA_FUZZ_INSTRUMENT_OPTIONS}
                           ${VEXA_FUZZ_SANITIZE_OPTIONS})
    target_link_libraries(${name}_fuzz PUBLIC ${twin_links})
    list(APPEND targets ${name}_fuzz)
  endif()

  foreach(target ${targets})
    target_include_directories(${target} PUBLIC ${core_INCLUDE})
  endforeach()
endfunction()
