// What the command line asks of a host command (empty name: the full-screen
// program, which takes no arguments of its own).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host::commands {

struct CommandLine {
    std::string name;                 // convert | send | receive | request | monitor | identify | list | split | ports
    std::vector<std::string> inputs;  // convert IN; send FILE...
    std::vector<std::string> hex;     // send --hex BYTES (one message or more each)
    std::string order;                // send: 'f' a FILE, 'h' a --hex, as the command line gives them
    std::string output;               // convert OUT; receive OUT ("-": standard output); request -o OUT
    std::string message;              // request: the message as hex
    uint64_t messages = 0;            // --messages N (0: no limit)
    double idle = -1;                 // --idle S (-1: the command's default)
    double timeout = -1;              // --timeout S (-1: the command's default)
    bool all = false;                 // --all: every byte, not only System Exclusive
    bool ignore_realtime = false;     // --ignore-realtime: with --all, not F8..FF
    bool ignore_clock = false;        // --ignore-clock: with --all, not F8 (timing clock)
    bool dump = false;                // --dump: what arrives to standard output, a message a line
    bool timestamps = false;          // --timestamps: with a dump, seconds since the first byte
    bool timing = false;              // send --timing
    double pause_files = 0;           // send --pause-files S: between files
    uint64_t chunk = 0;               // send --chunk N: N bytes at a time ...
    int chunk_pause_ms = -1;          // ... with --chunk-pause MS after each (-1: 100; 0: none)
    bool quiet = false;               // -q: no progress and no summary
    bool hex_beside = false;          // monitor --hex: the bytes beside each line
    bool json = false;                // monitor, list --json: a JSON object a line
    bool ignore_active_sensing = false;  // monitor --ignore-active-sensing
    int channel = 0;                  // monitor --channel N (1..16; 0: all)
    int device = -1;                  // identify --device N (0..127; -1: all)
};

}  // namespace host::commands
