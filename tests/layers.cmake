# The layers are kept by the build: each layer's include directory (a link to
# each of its own folders and to those of the layers below: CMakeLists.txt)
# lets its code include what is below it and nothing above. These tests
# compile one include against a layer's directory, as the layer's own code
# is compiled, and expect it to build or not.
set(_layers_script ${CMAKE_CURRENT_SOURCE_DIR}/scripts/layer_include.cmake)
foreach(case
    "formats;formats/hex.h;builds"
    "formats;pc/machine.h;fails"
    "pc;pc/machine.h;builds"
    "pc;formats/hex.h;fails"
    "pc;hexfile/hexfile.h;fails"
    "pc;host/options.h;fails"
    "app;hexfile/hexfile.h;builds"
    "app;formats/smf.h;builds"
    "app;host/options.h;fails"
    "host;host/options.h;builds")
  list(GET case 0 layer)
  list(GET case 1 header)
  list(GET case 2 expect)
  string(REPLACE "/" "_" name ${header})
  add_test(NAME Layers.${layer}.${name}.${expect}
           COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DVIEW=${CMAKE_BINARY_DIR}/include/${layer}
                   -DHEADER=${header} -DEXPECT=${expect} -DWORK=${CMAKE_BINARY_DIR}/layers
                   -P ${_layers_script})
endforeach()
