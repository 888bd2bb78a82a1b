// What the files of the machine itself (bus.cpp, interrupts.cpp, wake.cpp,
// services.cpp, exit.cpp) share, and nothing outside them uses.
#pragma once
#include <cstdint>

#include "pc/machine.h"

namespace pc {

// The 8259's ports, 0x20 and 0x21 (interrupts.cpp).
uint8_t pic_read(uint16_t port);
void pic_write(uint16_t port, uint8_t value);
// The status port off the bus, its place in the alternation kept (bus.cpp).
void take_adapter_status_port_off();
// Writes the wake-up descriptor (async-signal-safe; wake.cpp).
void signal_wake_fd(HostLink& link);
// The services asked for, run at a delivery point (services.cpp).
void run_services();
// The exit hooks, then the end of the process (exit.cpp).
[[noreturn]] void end_program();

}  // namespace pc
