# The fuzz targets as ctest tests: a separate clang build of fuzz/ in the test
# build tree (fuzz_build), then each target for a short, bounded run on a copy of
# its corpus. Without clang++ (or without libFuzzer's runtime) they report skipped.
# ZEMPRAX_FUZZ_CXX names the compiler; ZEMPRAX_FUZZ_SECONDS the time per target.
find_program(ZEMPRAX_FUZZ_CXX NAMES clang++ clang++-14 clang++-15 clang++-16 DOC "clang++ for the fuzz build")
set(ZEMPRAX_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")
if(NOT ZEMPRAX_FUZZ_CXX)
  set(ZEMPRAX_FUZZ_CXX "")
endif()

set(_fuzz_script ${CMAKE_SOURCE_DIR}/fuzz/run_fuzz.sh)
set(_fuzz_out ${CMAKE_BINARY_DIR}/fuzz-build)

add_test(NAME fuzz_build
  COMMAND sh ${_fuzz_script} build "${ZEMPRAX_FUZZ_CXX}" ${CMAKE_SOURCE_DIR} ${_fuzz_out})
set_tests_properties(fuzz_build PROPERTIES
  FIXTURES_SETUP zemprax_fuzz_build
  SKIP_RETURN_CODE 77
  TIMEOUT 900)

file(GLOB _fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(_src ${_fuzz_sources})
  get_filename_component(_target ${_src} NAME_WE)
  add_test(NAME fuzz.${_target}
    COMMAND sh ${_fuzz_script} run ${_fuzz_out} ${_target}
            ${CMAKE_SOURCE_DIR}/fuzz/corpus/${_target} ${ZEMPRAX_FUZZ_SECONDS})
  set_tests_properties(fuzz.${_target} PROPERTIES
    FIXTURES_REQUIRED zemprax_fuzz_build
    SKIP_RETURN_CODE 77
    TIMEOUT 120)
endforeach()
