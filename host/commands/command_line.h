// What the command line asks of a host command (empty name: the full-screen
// program, which takes no arguments of its own).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host::commands {

struct CommandLine {
    std::string name;                 // convert | send | receive | request | ports
    std::vector<std::string> inputs;  // convert IN; send FILE...
    std::string output;               // convert OUT; receive OUT; request -o OUT
    std::string message;              // request: the message as hex
    uint64_t messages = 0;            // --messages N (0: no limit)
    double idle = -1;                 // --idle S (-1: the command's default)
    double timeout = -1;              // --timeout S (-1: the command's default)
    bool all = false;                 // --all
    bool timing = false;              // send --timing
    bool quiet = false;               // -q: no progress and no summary
};

}  // namespace host::commands
