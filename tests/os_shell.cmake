# The OS Shell in a real terminal: tmux runs the program, the shell is /bin/sh.
add_test(NAME os_shell_tmux
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/os_shell.sh $<TARGET_FILE:zemprax>)
set_tests_properties(os_shell_tmux PROPERTIES TIMEOUT 120)
