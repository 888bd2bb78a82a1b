/*
 * Installs a handler that only stores the signal number in a flag shared by the whole process;
 * raised() reads it, and the destructor puts the saved handlers back.
 */
#include "host/commands/stop_signals.h"

namespace host::commands {

namespace {
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t g_raised = 0;
void on_signal(int sig) { g_raised = sig; }
}  // namespace

StopSignals::StopSignals() {
    // Cleared before the handlers go in, so a signal from an earlier command does not stop this
    // one.
    g_raised = 0;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &old_[i]);
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &old_[i], nullptr);
}

int StopSignals::raised() { return g_raised; }

}  // namespace host::commands
