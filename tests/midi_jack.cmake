# Tests on real MIDI ports. Each JACK test starts a JACK server of its own (a
# unique name, the dummy driver), but jackd2 keeps one registry for all the
# servers of a machine, so the JACK tests run one at a time.
#
# The same tests run on PipeWire's JACK too: the test program runs under
# pw-jack (PipeWire's libjack first), and each test starts a headless graph of
# its own (tests/pipewire/headless.conf, a runtime directory of its own).
# PipeWire's JACK drops the cycles of a client that is late, as an
# asynchronous jackd does; so these run alone, with no other test loading the
# machine, and what they check is what PipeWire does, not how busy CI is.
# PipeWire's libraries keep memory to the end: tests/pipewire/lsan.supp.
find_program(PW_JACK pw-jack)
foreach(name midi_jack_test midi_jack_out_test midi_jack_in_test commands_jack_test title_jack_test
             monitor_jack_test)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/jack/${name}.cpp)
  target_link_libraries(${name} PRIVATE zemprax_testsupport GTest::gtest_main)
  add_dependencies(${name} zemprax midi_peer)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180 RESOURCE_LOCK jack_server)
  if(PW_JACK)
    string(REPLACE "jack" "pipewire" pw_name ${name})
    add_executable(${pw_name} ${CMAKE_CURRENT_SOURCE_DIR}/jack/${name}.cpp)
    target_link_libraries(${pw_name} PRIVATE zemprax_testsupport GTest::gtest_main)
    add_dependencies(${pw_name} zemprax midi_peer)
    # No leak checks in the PipeWire runs: what PipeWire's libraries keep to
    # the end is not always found by name (for a user other than root the
    # reports carry no module names, so tests/pipewire/lsan.supp cannot match
    # them). The same tests on jackd keep the leak checks.
    set_target_properties(${pw_name} PROPERTIES CROSSCOMPILING_EMULATOR "env;ASAN_OPTIONS=detect_leaks=0;${PW_JACK}")
    gtest_discover_tests(${pw_name} TEST_PREFIX PipeWire. DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE ENVIRONMENT ZEMPRAX_TEST_PIPEWIRE=1)
  endif()
endforeach()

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
