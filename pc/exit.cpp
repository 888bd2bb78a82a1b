// The orderly end of the program from outside, and the hooks that run then.
#include <unistd.h>

#include <cstdio>

#include "pc/machine_parts.h"

namespace pc {

void request_exit(int exit_code) {
    Machine& m = machine();
    m.link.exit_code.store(exit_code);
    m.link.exit_requested.store(true);
    m.cpu().attention.store(true);
    signal_wake_fd(m.link);
}

bool exit_requested() { return machine().link.exit_requested.load(); }

void add_exit_hook(void (*hook)()) {
    if (hook) machine().link.exit_hooks.push_back(hook);
}

void run_exit_hooks() {
    auto& hooks = machine().link.exit_hooks;
    // Newest first; a hook is taken off the list before it runs, so each runs
    // once even when a hook ends up here again.
    while (!hooks.empty()) {
        void (*hook)() = hooks.back();
        hooks.pop_back();
        hook();
    }
}

// At a delivery point that finds the exit requested (interrupts.cpp).
[[noreturn]] void end_program() {
    HostLink& link = machine().link;
    link.exiting = true;
    run_exit_hooks();
    std::fflush(nullptr);
    _exit(link.exit_code.load());
}

}  // namespace pc
