// MIDI data the tests and benchmarks make for themselves (a synthesizer's
// voice bank as one System Exclusive bulk dump, a Standard MIDI File with
// notes and System Exclusive in it, megabytes of System Exclusive), and the
// readings and writings of bytes they check with.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

// A 32-voice bank in the standard 4,104-byte bulk dump format of a six-operator
// FM synthesizer: F0 43 00 09 20 00, 4,096 bytes of packed voice data (every
// byte below 0x80, each voice ending in its ten-character name), the checksum
// (the two's complement of the data's sum, seven bits) and F7.
std::vector<unsigned char> voice_bank();

// A format-1 Standard MIDI File: a tempo track, and a track with notes (note-on,
// note-off, running status, a note-on with velocity 0) on two channels, a
// Program Change, a controller and a System Exclusive event among them.
std::vector<unsigned char> midi_file();
// The note-on and note-off messages of midi_file() in the order they sound, each
// with its status byte, as "90 3C 64 80 3C 40 ..." (upper-case hex, blanks).
std::string midi_file_notes();

// 1 MiB of System Exclusive: 256 messages of 4,096 bytes.
std::vector<unsigned char> sysex_mib();
// mib MiB of System Exclusive: sysex_mib() again and again, its data bytes
// different in each MiB.
std::vector<unsigned char> sysex_mibs(size_t mib);

// HEX text as a capture writes it: two upper-case digits and a blank a byte,
// a carriage return after each F7 and every sixteen bytes.
std::string hex_text(const std::vector<unsigned char>& bytes);
// The bytes of a HEX text file (the group-by-group reading, for checking files).
std::vector<unsigned char> hex_file_bytes(const std::string& text);
std::vector<unsigned char> file_bytes(const std::string& path);
// "F0 41 ..." (upper-case hex, blanks).
std::string to_hex(const std::vector<unsigned char>& bytes);
// Bytes given as numbers, {0xF0, 0x43, ...}, as a string.
std::string bytes(std::initializer_list<int> list);

}  // namespace testing_support
