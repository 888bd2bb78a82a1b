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
# The whole script on four types (256 colours with the VGA palette, tmux, the
# Linux console without an alternate screen, a VT100 without colours or a way
# to hide the cursor), a shorter one on the others.
foreach(kind long:xterm-256color long:tmux-256color long:linux long:vt100
             short:vt220 short:screen short:screen-256color short:xterm short:xterm-color
             short:rxvt-unicode-256color)
  string(REPLACE ":" ";" parts ${kind})
  list(GET parts 0 length)
  list(GET parts 1 term)
  add_test(NAME terminal_screens.${term}
           COMMAND ${ZEMPRAX_PYTE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/terminal_screens.py
                   $<TARGET_FILE:term_probe> ${length} ${term})
  set_tests_properties(terminal_screens.${term} PROPERTIES TIMEOUT 180)
endforeach()
