# The terminal front end in a tmux terminal, through the term_probe tool.
find_program(TMUX_PROGRAM tmux)
if(TMUX_PROGRAM)
  add_test(NAME terminal_front_end
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/terminal_test.sh $<TARGET_FILE:term_probe>)
  set_tests_properties(terminal_front_end PROPERTIES TIMEOUT 240)
endif()
