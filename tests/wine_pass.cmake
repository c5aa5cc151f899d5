# SPDX-License-Identifier: BSD-2-Clause
# The Wine pass: the end-to-end test files named in e2e/wine_tests.txt run a second time
# with the Windows build's .exe programs (the mingw preset's build) under Wine, against
# this build's native vexasim. Its tests carry the label wine, which the native test
# presets leave out; `ctest --preset wine` runs them, after `cmake --build --preset mingw`.
set(VEXA_WINE_BIN_DIR ${CMAKE_SOURCE_DIR}/build/mingw/bin CACHE PATH
    "The Windows programs the Wine pass runs (the mingw preset's bin folder)")
set(VEXA_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader (Debian's wine64)")
set(VEXA_WINESERVER /usr/lib/wine/wineserver CACHE FILEPATH "Wine's server")
find_program(VEXA_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)

set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_environment
  "WINEPREFIX=${wine_prefix}"
  "WINEDEBUG=-all"
  # No .NET or HTML engine to offer, no menu entries made in the user's desktop.
  "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"
  "VEXA_WINE_LOADER=${VEXA_WINE_LOADER}"
  "VEXA_WINESERVER=${VEXA_WINESERVER}"
  "VEXA_WINE_BIN_DIR=${VEXA_WINE_BIN_DIR}"
  "VEXA_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
  "VEXA_MINGW_OBJDUMP=${VEXA_MINGW_OBJDUMP}"
  "PYTHONDONTWRITEBYTECODE=1")

# One private prefix for the whole pass, its server kept running from start to stop.
add_test(NAME wine.prefix.start COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine/prefix.sh start)
add_test(NAME wine.prefix.stop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine/prefix.sh stop)
set_tests_properties(wine.prefix.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(wine.prefix.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

add_test(NAME wine.windows_dlls_only
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine/windows_dlls_only.sh ${VEXA_WINE_BIN_DIR})

# The table of the pass's test files; editing it configures the build anew.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine_tests.txt)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine_tests.txt wine_table REGEX "^[^# \t]")
set(wine_files)
foreach(line ${wine_table})
  string(REGEX MATCH "^[^ \t]+" file "${line}")
  if(file MATCHES "^-(.*)")
    set(file ${CMAKE_MATCH_1})
    if(line MATCHES "^-[^ \t]+[ \t]*$")
      message(FATAL_ERROR "e2e/wine_tests.txt leaves ${file} out of the pass without a reason")
    endif()
  else()
    list(APPEND wine_files ${file})
  endif()
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${file})
    message(FATAL_ERROR "e2e/wine_tests.txt names ${file}, which is not in e2e/")
  endif()
endforeach()
list(REMOVE_DUPLICATES wine_files)
# Every end-to-end test file is in the pass or left out of it with its reason.
add_test(NAME wine.table_names_every_file
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine_run.py --check-table)
foreach(file ${wine_files})
  get_filename_component(name ${file} NAME_WE)
  add_test(NAME wine.${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine_run.py ${file})
  set(labels wine)
  if(name MATCHES "_slow$")
    list(APPEND labels slow)
  endif()
  set_tests_properties(wine.${name} PROPERTIES LABELS "${labels}" TIMEOUT 600
                       FIXTURES_REQUIRED wine)
endforeach()

set_tests_properties(wine.prefix.start wine.prefix.stop wine.windows_dlls_only
                     wine.table_names_every_file
                     PROPERTIES LABELS wine)
get_property(wine_tests DIRECTORY PROPERTY TESTS)
list(FILTER wine_tests INCLUDE REGEX "^wine\\.")
set_tests_properties(${wine_tests} PROPERTIES ENVIRONMENT "${wine_environment}")
