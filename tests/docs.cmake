# The manual page and the bash completion against --help (every option in
# both, every command in the page), and what the install puts in place under
# a DESTDIR of the test's own.
add_test(NAME Docs.TheManualPageAndTheCompletionAgreeWithHelp
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/docs_test.sh $<TARGET_FILE:zemprax> ${CMAKE_BINARY_DIR} manual)
add_test(NAME Docs.TheInstallPutsEachFileInPlace
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/docs_test.sh $<TARGET_FILE:zemprax> ${CMAKE_BINARY_DIR} install)
set_tests_properties(Docs.TheManualPageAndTheCompletionAgreeWithHelp Docs.TheInstallPutsEachFileInPlace
                     PROPERTIES TIMEOUT 60 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
# The README's table of the commands' options against each command's --help.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME Docs.TheReadmesOptionsOfTheCommandsAgreeWithHelp
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/readme_options.py $<TARGET_FILE:zemprax>
                   ${CMAKE_SOURCE_DIR}/README.md)
  set_tests_properties(Docs.TheReadmesOptionsOfTheCommandsAgreeWithHelp
                       PROPERTIES TIMEOUT 60 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
