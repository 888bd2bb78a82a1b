# Tests on real MIDI ports. Each JACK test starts a JACK server of its own (a
# unique name, the dummy driver), but jackd2 keeps one registry for all the
# servers of a machine, so the JACK tests run one at a time.
add_executable(midi_jack_test ${CMAKE_CURRENT_SOURCE_DIR}/jack/midi_jack_test.cpp)
target_link_libraries(midi_jack_test PRIVATE zemprax_testsupport GTest::gtest_main)
add_dependencies(midi_jack_test zemprax midi_peer)
gtest_discover_tests(midi_jack_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180 RESOURCE_LOCK jack_server)

# The host commands against a JACK peer.
add_executable(commands_jack_test ${CMAKE_CURRENT_SOURCE_DIR}/jack/commands_jack_test.cpp)
target_link_libraries(commands_jack_test PRIVATE zemprax_testsupport GTest::gtest_main)
add_dependencies(commands_jack_test zemprax midi_peer)
gtest_discover_tests(commands_jack_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180 RESOURCE_LOCK jack_server)

add_executable(midi_raw_test ${CMAKE_CURRENT_SOURCE_DIR}/jack/midi_raw_test.cpp)
target_link_libraries(midi_raw_test PRIVATE zemprax_testsupport GTest::gtest_main)
add_dependencies(midi_raw_test zemprax midi_peer)
gtest_discover_tests(midi_raw_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)

# The real program, in a terminal (tmux), ended by a signal during a capture.
foreach(sig TERM HUP)
  add_test(NAME MidiSignal.${sig}DuringACapture
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/jack/midi_signal_test.sh $<TARGET_FILE:zemprax> ${sig})
  set_tests_properties(MidiSignal.${sig}DuringACapture PROPERTIES TIMEOUT 60)
endforeach()
