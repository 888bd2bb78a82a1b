# The program's layers as libraries, for the main build and for the fuzz
# build (fuzz/CMakeLists.txt) alike: both take their sources from here, so a
# file added, renamed or moved is in both. ZEMPRAX_ROOT is the source tree
# (the main build's own by default); the include views go under the build
# tree of whoever includes this.
if(NOT ZEMPRAX_ROOT)
  set(ZEMPRAX_ROOT ${CMAKE_SOURCE_DIR})
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
# The JACK transport talks to libjack itself (one client for both ports); the
# ALSA transport quiets libasound's own messages.
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
find_package(CLI11 CONFIG REQUIRED)
find_package(Threads REQUIRED)

# The layers, each a library that sees only the layers below it. A layer's
# include directory holds links to its own folders and those of the layers
# under it (build/include/LAYER/), and nothing else: an include of a layer
# above does not build (tests/layers.cmake checks that it does not).
#   formats  the file formats (HEX text, Standard MIDI Files, MIDI byte streams)
#   pc       the emulated PC services
#   app      the 1990 program, written against the PC services and the formats
#   host     front ends, MIDI transports, printer sinks, options, the commands
set(ZEMPRAX_APP_FOLDERS shell units mcc midi hexfile printer dos)
set(ZEMPRAX_LAYER_formats formats)
set(ZEMPRAX_LAYER_pc pc)
set(ZEMPRAX_LAYER_app formats pc ${ZEMPRAX_APP_FOLDERS})
set(ZEMPRAX_LAYER_host formats pc ${ZEMPRAX_APP_FOLDERS} host)
foreach(layer formats pc app host)
  set(view ${CMAKE_BINARY_DIR}/include/${layer})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${ZEMPRAX_LAYER_${layer}})
    if(NOT EXISTS ${view}/${folder})
      file(CREATE_LINK ${ZEMPRAX_ROOT}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
endforeach()

file(GLOB FORMATS_SOURCES CONFIGURE_DEPENDS ${ZEMPRAX_ROOT}/formats/*.cpp)
add_library(zemprax_formats STATIC ${FORMATS_SOURCES})
target_include_directories(zemprax_formats PUBLIC ${CMAKE_BINARY_DIR}/include/formats)

file(GLOB PC_SOURCES CONFIGURE_DEPENDS ${ZEMPRAX_ROOT}/pc/*.cpp)
add_library(zemprax_pc STATIC ${PC_SOURCES})
target_include_directories(zemprax_pc PUBLIC ${CMAKE_BINARY_DIR}/include/pc)
target_link_libraries(zemprax_pc PUBLIC Threads::Threads)

set(APP_GLOBS)
foreach(folder ${ZEMPRAX_APP_FOLDERS})
  list(APPEND APP_GLOBS ${ZEMPRAX_ROOT}/${folder}/*.cpp)
endforeach()
file(GLOB APP_SOURCES CONFIGURE_DEPENDS ${APP_GLOBS})
add_library(zemprax_app STATIC ${APP_SOURCES})
target_include_directories(zemprax_app PUBLIC ${CMAKE_BINARY_DIR}/include/app)
target_link_libraries(zemprax_app PUBLIC zemprax_pc zemprax_formats)

file(GLOB HOST_SOURCES CONFIGURE_DEPENDS ${ZEMPRAX_ROOT}/host/*.cpp ${ZEMPRAX_ROOT}/host/terminal/*.cpp
     ${ZEMPRAX_ROOT}/host/jack/*.cpp ${ZEMPRAX_ROOT}/host/commands/*.cpp)
list(FILTER HOST_SOURCES EXCLUDE REGEX ".*/host/main\\.cpp$")
add_library(zemprax_host STATIC ${HOST_SOURCES})
target_include_directories(zemprax_host PUBLIC ${CMAKE_BINARY_DIR}/include/host)
target_link_libraries(zemprax_host PUBLIC zemprax_app zemprax_pc zemprax_formats PkgConfig::NCURSESW PkgConfig::RTMIDI PkgConfig::JACK PkgConfig::ALSA CLI11::CLI11)
target_compile_definitions(zemprax_host PUBLIC ZEMPRAX_VERSION="${PROJECT_VERSION}")

