# cmake -DCXX=... -DVIEW=... -DHEADER=... -DEXPECT=builds|fails -DWORK=... -P layer_include.cmake
# Compiles `#include "HEADER"` with only VIEW (a layer's include directory) to
# look in, and fails unless the result is what EXPECT says.
file(MAKE_DIRECTORY ${WORK})
string(MAKE_C_IDENTIFIER "${VIEW}_${HEADER}" id)
set(src ${WORK}/${id}.cpp)
file(WRITE ${src} "#include \"${HEADER}\"\n")
execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${VIEW} ${src}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "builds" AND NOT rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} should build against ${VIEW}:\n${err}")
endif()
if(EXPECT STREQUAL "fails" AND rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} should not be seen from ${VIEW}: an include upward builds")
endif()
message(STATUS "${HEADER} from ${VIEW}: ${EXPECT}, as it should")
