// Ctrl-C, SIGTERM and SIGHUP while a host command runs: they ask it to stop
// (a receive keeps what came; a send stops between pieces), and the handlers
// that were there before come back when the command ends.
#pragma once
#include <csignal>

namespace host::commands {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that asked to stop, or 0.
    static int raised();

private:
    struct sigaction old_[3]{};
};

}  // namespace host::commands
