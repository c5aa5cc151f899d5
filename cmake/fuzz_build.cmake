# SPDX-License-Identifier: BSD-2-Clause
# Which build of the fuzz targets this is, if any:
# - VEXA_BUILD_FUZZ (the fuzz preset, clang only): libFuzzer targets, with address and
#   undefined-behaviour checks of their own;
# - VEXA_FUZZ_REPLAY (the sanitizer build of the tests, set here): the same targets
#   with a small driver of their own that runs every seed and every kept finding once,
#   under that build's sanitizers.
# Either way VEXA_WITH_FUZZ_TARGETS is on: fuzz/ is built, and the core libraries get
# their fuzz twins (core_library.cmake), compiled with VEXA_FUZZ_INSTRUMENT_OPTIONS and
# VEXA_FUZZ_SANITIZE_OPTIONS; the fuzz targets' own code takes only the latter.
set(VEXA_FUZZ_REPLAY OFF)
set(VEXA_WITH_FUZZ_TARGETS OFF)
set(VEXA_FUZZ_SANITIZERS)
set(VEXA_FUZZ_SANITIZE_OPTIONS)
set(VEXA_FUZZ_INSTRUMENT_OPTIONS)

if(VEXA_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "the fuzz targets need clang (use the fuzz preset)")
  endif()
  set(VEXA_WITH_FUZZ_TARGETS ON)
  set(VEXA_FUZZ_SANITIZERS address,undefined)
  set(VEXA_FUZZ_SANITIZE_OPTIONS -fsanitize=${VEXA_FUZZ_SANITIZERS}
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  set(VEXA_FUZZ_INSTRUMENT_OPTIONS -fsanitize=fuzzer-no-link)
elseif(VEXA_TESTS_WANTED AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  set(VEXA_FUZZ_REPLAY ON)   # the build's own sanitizers apply
  set(VEXA_WITH_FUZZ_TARGETS ON)
endif()
