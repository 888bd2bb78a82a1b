// The machine's own run loop, for a machine with no host scheduler installed:
// due events run at keyboard tests now and then and at every wait, and a wait
// sleeps on the wake descriptor until the next due event at the latest.
#include "pc/run_loop.h"

#include <algorithm>

#include "pc/events.h"
#include "pc/machine.h"
#include "pc/wait.h"

namespace pc {
namespace {

// Sleeps on wake() alone, until `until` or the next due event.
void sleep_on_wake(int64_t until) {
    wait({.until = std::min(until, next_due())});
    if (run_due_events()) note_activity();
}

class MachineRunLoop final : public RunLoop, public Machine::Part {
public:
    static constexpr Machine::PartId kId = Machine::PartId::RunLoop;
    void no_key_waiting(KeyTest) override {
        if (++tests_ < kTestsPerClockLook) return;
        tests_ = 0;
        if (run_due_events()) note_activity();
    }
    // No front end: nobody types; a key wait is a wait for an event.
    void wait_for_key() override { sleep_on_wake(machine_now() + 10 * 1000000LL); }
    void wait_for_event(int64_t until) override { sleep_on_wake(until); }
    void sleep(int64_t until) override { sleep_on_wake(until); }

private:
    static constexpr int kTestsPerClockLook = 64;
    int tests_ = 0;
};

}  // namespace

RunLoop& run_loop() {
    Machine& m = machine();
    return m.run_loop ? *m.run_loop : m.part<MachineRunLoop>();
}

void set_run_loop(RunLoop* loop) { machine().run_loop = loop; }

}  // namespace pc
