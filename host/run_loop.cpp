#include "host/run_loop.h"

#include <algorithm>

#include "pc/console.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "pc/run_loop.h"
#include "pc/wait.h"

namespace host {
namespace {

// Keyboard tests in a row, with nothing happening in between, after which the
// program is taken to be waiting: a loop of tens of nanoseconds a pass spins
// for about a microsecond before the machine sleeps, a slow one a little
// longer.
constexpr int kQuietTests = 16;
// While the program is at work: typed keys are taken and the screen painted
// (as far as the front end's frames allow) this often.
constexpr int64_t kPumpNs = 1000000;
// The clock is read only every so many keyboard tests: a loop that tests in a
// few hundred nanoseconds reads it every few tens of microseconds, a slower
// one (or one that has just slept) at every test. (A clock read costs about as
// much as a pass of the capture's loop.)
constexpr int kMaxTestsPerLook = 1024;
constexpr int64_t kLooksFaster = 25000;   // 25 us: read the clock less often
constexpr int64_t kLooksSlower = 100000;  // 100 us: more often
// A key wait with no front end looks again this often.
constexpr int64_t kNoFrontEndWaitNs = 10 * 1000000LL;

// Sleeps on wake() alone until `until`: the machine's own pauses.
void sleep_on_wake(int64_t until) { pc::wait({.until = until}); }

bool run_due() {
    if (!pc::run_due_events()) return false;
    pc::note_activity();
    return true;
}

class HostRunLoop final : public pc::RunLoop {
public:
    void no_key_waiting(pc::KeyTest test) override {
        const uint64_t a = pc::activity();
        if (a != seen_activity_) {
            seen_activity_ = a;
            quiet_tests_ = 0;
        } else if (++quiet_tests_ >= kQuietTests) {
            sleep_while_idle();
            return;
        }
        if (++tests_ < tests_per_look_) return;
        tests_ = 0;
        serve_while_at_work(pc::machine_now(), test);
    }

    void wait_for_key() override {
        pc::FrontEnd* fe = pc::front_end();
        if (!fe) {
            sleep_on_wake(std::min(pc::next_due(), pc::machine_now() + kNoFrontEndWaitNs));
        } else {
            fe->refresh(true);
            fe->wait_key(pc::next_due());
        }
        after_sleep();
    }

    void wait_for_event(int64_t until) override {
        pc::FrontEnd* fe = pc::front_end();
        until = std::min(until, pc::next_due());
        if (!fe) {
            sleep_on_wake(until);
        } else {
            fe->wait_key(until);
        }
        after_sleep();
    }

    void sleep(int64_t until) override {
        pc::FrontEnd* fe = pc::front_end();
        if (fe) {
            fe->refresh(false);
            until = std::min(until, fe->paint_due());
        }
        sleep_on_wake(std::min(until, pc::next_due()));
        if (fe && fe->paint_due() <= pc::machine_now()) fe->refresh(false);
        run_due();
    }

private:
    // The program is at work: due events, and now and then the front end.
    void serve_while_at_work(int64_t now, pc::KeyTest test) {
        const bool program_test = test == pc::KeyTest::Program;
        const int64_t gap = now - last_look_;
        last_look_ = now;
        if (gap < kLooksFaster) {
            if (tests_per_look_ < kMaxTestsPerLook) tests_per_look_ *= 2;
        } else if (gap > kLooksSlower) {
            tests_per_look_ = 1;
        }
        if (pc::next_due() <= now) run_due();
        // The program's key test takes what the user types meanwhile (a
        // script's next key too) and paints; a status test (a flush of the
        // buffer) takes what was typed already.
        int64_t& last = program_test ? last_pump_ : last_typed_;
        if (now - last < kPumpNs) return;
        last = now;
        if (pc::FrontEnd* fe = pc::front_end()) {
            if (program_test) {
                fe->wait_input(now);
                fe->refresh(false);
            } else {
                fe->take_typed_keys();
            }
        }
    }

    // The program has done nothing for kQuietTests keyboard tests: unless
    // something is due or newly drawn, the machine sleeps until a wake, typed
    // input or the next due event (the front end takes what was typed first,
    // and paints what it owes when it is due).
    void sleep_while_idle() {
        if (run_due()) return;
        pc::FrontEnd* fe = pc::front_end();
        if (!fe) {
            // Nobody types and nothing is shown: only the machine's events
            // come (a machine driven by a test).
            quiet_tests_ = 0;
            return;
        }
        if (fe->refresh(false)) {
            // The program has been drawing: it is at work still.
            quiet_tests_ = 0;
            return;
        }
        if (pc::exit_requested()) return;
        fe->wait_input(pc::next_due());
        after_sleep();
    }

    void after_sleep() {
        run_due();
        const int64_t now = pc::machine_now();
        last_look_ = last_pump_ = now;
        tests_per_look_ = 1;
        tests_ = 0;
    }

    uint64_t seen_activity_ = 0;
    int quiet_tests_ = 0;
    int tests_ = 0;
    int tests_per_look_ = 1;
    int64_t last_look_ = 0;
    int64_t last_pump_ = 0;
    int64_t last_typed_ = 0;
};

HostRunLoop* g_loop = nullptr;

}  // namespace

void install_run_loop() {
    if (!g_loop) g_loop = new HostRunLoop();  // lives to the end of the process
    pc::set_run_loop(g_loop);
}

}  // namespace host
