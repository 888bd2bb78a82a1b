# The terminal shows exactly the program's screen, on every common terminal
# type: the program on its terminal front end in a pseudo-terminal, read by a
# terminal emulator (pyte), compared cell by cell after every step.
set(ZEMPRAX_PYTE_PYTHON "")
foreach(candidate python3 /usr/bin/python3)
  find_program(_python NAMES ${candidate} NO_CACHE)
  if(_python)
    execute_process(COMMAND ${_python} -c "import pyte" RESULT_VARIABLE _no_pyte OUTPUT_QUIET ERROR_QUIET)
    if(_no_pyte EQUAL 0)
      set(ZEMPRAX_PYTE_PYTHON ${_python})
      break()
    endif()
  endif()
  unset(_python)
endforeach()
if(NOT ZEMPRAX_PYTE_PYTHON)
  # Not skipped in silence: the test says what is missing.
  set(ZEMPRAX_PYTE_PYTHON /bin/sh -c "echo 'python3 with pyte is needed (tools/install-deps installs python3-pyte)'; exit 1" --)
endif()
# On pyte, fed every byte: the whole script on four types (256 colours with
# the VGA palette, tmux, the Linux console without an alternate screen, a VT100
# without colours or a way to hide the cursor), a shorter one on the others,
# and on the Linux console under an ISO 8859-1 locale (ASCII and line drawing).
# On tmux, read back with capture-pane: the whole script as tmux's own type,
# the shorter one on two more.
find_program(TMUX_PROGRAM tmux)
set(_runs pyte:long:xterm-256color pyte:long:tmux-256color pyte:long:linux pyte:long:vt100
          pyte:short:vt220 pyte:short:screen pyte:short:screen-256color pyte:short:xterm
          pyte:short:xterm-color pyte:short:rxvt-unicode-256color pyte-latin1:short:linux)
if(TMUX_PROGRAM)
  list(APPEND _runs tmux:long:tmux-256color tmux:short:screen tmux:short:linux)
endif()
foreach(run ${_runs})
  string(REPLACE ":" ";" parts ${run})
  list(GET parts 0 emulator)
  list(GET parts 1 length)
  list(GET parts 2 term)
  set(name terminal_screens.${emulator}.${term})
  add_test(NAME ${name}
           COMMAND ${ZEMPRAX_PYTE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/terminal_screens.py
                   $<TARGET_FILE:term_probe> ${length} ${emulator} ${term})
  set_tests_properties(${name} PROPERTIES TIMEOUT 180)
endforeach()
