# The real program in a tmux terminal.
find_program(TMUX_PROGRAM tmux)
if(TMUX_PROGRAM)
  add_test(NAME app_terminal
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app_terminal.sh $<TARGET_FILE:zemprax>)
  set_tests_properties(app_terminal PROPERTIES TIMEOUT 180)
endif()
