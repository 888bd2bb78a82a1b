// The machine: port bus, interrupt flag, 8259, vector table, delivery, wake-ups
// and the orderly exit.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "pc/events.h"
#include "pc/machine.h"
#include "pc/run_loop.h"

namespace {

// Returns the last value written, whichever of its ports is read. The 0x5A it starts with differs
// from the 0xFF of an unmapped port, so a read that reached the device can be told from one that
// did not.
struct Latch : pc::PortDevice {
    std::vector<std::pair<uint16_t, int>> log;  // port, value (-1 = read)
    uint8_t value = 0x5A;
    uint8_t in(uint16_t port) override {
        log.push_back({port, -1});
        return value;
    }
    void out(uint16_t port, uint8_t v) override {
        log.push_back({port, v});
        value = v;
    }
};

// A line asserted while `pending` is above zero.
struct Line : pc::IrqSource {
    // Atomic because HostThreadWakesTheWaitingProgram raises it from a second thread while the
    // program's thread looks at the line.
    std::atomic<int> pending{0};
    bool irq_asserted() override { return pending.load() > 0; }
};

// Global rather than local to a test, because the captureless handlers can reach them only this
// way. SetUp lowers every line again.
Line g_line[8];
std::vector<int> g_taken;  // lines in the order their handlers ran
std::vector<bool> g_if_in_handler;
bool g_send_eoi = true;

// One plain function per line number, as the vector table takes function pointers without
// captures. The request is dropped before the EOI goes out; in the other order the line would
// still be asserted when the 8259 is free to take it again. With pending at 2 the handler
// therefore runs exactly twice.
template <int L>
void take() {
    g_taken.push_back(L);
    g_if_in_handler.push_back(pc::interrupts_enabled());
    --g_line[L].pending;
    if (g_send_eoi) pc::outb(0x20, 0x20);
}

class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        pc::reset_machine();
        g_taken.clear();
        g_if_in_handler.clear();
        g_send_eoi = true;
        for (auto& l : g_line) l.pending = 0;
    }
};

TEST_F(Machine, PortBusFloatsWhereNothingIsMapped) {
    Latch dev;
    EXPECT_EQ(pc::inb(0x300), 0xFF);
    pc::outb(0x300, 0x12);  // vanishes
    pc::map_ports(0x300, 2, &dev);
    EXPECT_EQ(pc::inb(0x301), 0x5A);
    pc::outb(0x300, 0x77);
    EXPECT_EQ(pc::inb(0x300), 0x77);
    // The mapping covers two ports, 0x300 and 0x301, so 0x302 is the first one beyond it.
    EXPECT_EQ(pc::inb(0x302), 0xFF);
    // The read of 0x301, the write of 0x77 and the read of 0x300. The write of 0x12 came before
    // the mapping and the read of 0x302 fell outside it, so neither is logged.
    ASSERT_EQ(dev.log.size(), 3u);
    EXPECT_EQ(dev.log[0], (std::pair<uint16_t, int>{0x301, -1}));
    EXPECT_EQ(dev.log[1], (std::pair<uint16_t, int>{0x300, 0x77}));
    pc::unmap_ports(0x300, 2);
    EXPECT_EQ(pc::inb(0x300), 0xFF);
    EXPECT_EQ(dev.log.size(), 3u);
}

TEST_F(Machine, PowerOnStateAndReset) {
    EXPECT_EQ(pc::inb(0x21), 0xB8);
    EXPECT_TRUE(pc::interrupts_enabled());
    // From here each piece of state is moved away from its power-on value, so that the reset has
    // something to undo: mask, flag, port map and vector.
    pc::outb(0x21, 0x00);
    pc::cli();
    Latch dev;
    pc::map_ports(0x330, 1, &dev);
    auto original = pc::get_vector(0x0A);
    pc::set_vector(0x0A, take<2>);
    pc::reset_machine();
    EXPECT_EQ(pc::inb(0x21), 0xB8);
    EXPECT_TRUE(pc::interrupts_enabled());
    EXPECT_EQ(pc::inb(0x330), 0xFF);
    EXPECT_EQ(pc::get_vector(0x0A), original);
    EXPECT_NE(original, nullptr);
}

TEST_F(Machine, InterruptTakenOnlyWhenFlagSetLineOpenAndNotInService) {
    pc::set_vector(0x0A, take<2>);
    pc::attach_irq(2, &g_line[2]);
    pc::cli();
    g_line[2].pending = 1;
    pc::irq_changed();
    pc::delivery_point();
    (void)pc::inb(0x300);
    EXPECT_TRUE(g_taken.empty()) << "flag clear";
    pc::sti();  // a delivery point
    ASSERT_EQ(g_taken, std::vector<int>{2});
    EXPECT_FALSE(g_if_in_handler[0]) << "handlers run with the flag cleared";
    EXPECT_TRUE(pc::interrupts_enabled()) << "and it is set again afterwards";

    // Masked line: held until unmasked.
    pc::outb(0x21, 0xBC);
    g_line[2].pending = 1;
    pc::irq_changed();
    pc::delivery_point();
    EXPECT_EQ(g_taken.size(), 1u);
    // No delivery_point() call follows: the port write that opens the line is enough to have the
    // held request taken.
    pc::outb(0x21, 0xB8);
    EXPECT_EQ(g_taken.size(), 2u);

    // No EOI: the line stays in service and a second request waits for the EOI.
    g_send_eoi = false;
    // Two requests, so the line is still asserted after the first handler run. Only the missing
    // EOI can then hold the second one back.
    g_line[2].pending = 2;
    pc::irq_changed();
    pc::delivery_point();
    EXPECT_EQ(g_taken.size(), 3u);
    EXPECT_EQ(pc::inb(0x20) & 0x04, 0x04);
    pc::delivery_point();
    EXPECT_EQ(g_taken.size(), 3u);
    pc::outb(0x20, 0x20);
    EXPECT_EQ(g_taken.size(), 4u);
}

TEST_F(Machine, RestoreInterruptsIsADeliveryPoint) {
    pc::set_vector(0x0A, take<2>);
    pc::attach_irq(2, &g_line[2]);
    pc::cli();
    // False, since the flag has just been cleared. Restoring it must take nothing, while restoring
    // true delivers the waiting request.
    bool saved = pc::interrupts_enabled();
    g_line[2].pending = 1;
    pc::irq_changed();
    pc::restore_interrupts(saved);
    EXPECT_TRUE(g_taken.empty());
    pc::restore_interrupts(true);
    EXPECT_EQ(g_taken.size(), 1u);
}

TEST_F(Machine, FixedPriorityOneInterruptAtATime) {
    pc::outb(0x21, 0x00);
    pc::set_vector(0x08 + 1, take<1>);
    pc::set_vector(0x08 + 3, take<3>);
    pc::set_vector(0x08 + 5, take<5>);
    pc::attach_irq(1, &g_line[1]);
    pc::attach_irq(3, &g_line[3]);
    pc::attach_irq(5, &g_line[5]);
    // The flag stays clear while all three lines are raised, so they compete at the same moment
    // when sti() opens the gate.
    pc::cli();
    g_line[5].pending = 1;
    g_line[3].pending = 2;
    g_line[1].pending = 1;
    pc::irq_changed();
    pc::sti();
    EXPECT_EQ(g_taken, (std::vector<int>{1, 3, 3, 5}));
}

TEST_F(Machine, NoReentryWhileAHandlerRuns) {
    pc::outb(0x21, 0x00);
    pc::set_vector(0x08, take<0>);
    pc::attach_irq(4, &g_line[4]);
    pc::attach_irq(0, &g_line[0]);
    g_line[4].pending = 1;
    pc::irq_changed();
    // Raised from inside the handler of line 4: taken after it.
    pc::set_vector(
        0x0C, +[] {
            g_taken.push_back(4);
            --g_line[4].pending;
            g_line[0].pending = 1;
            pc::irq_changed();
            pc::sti();
            (void)pc::inb(0x300);
            g_taken.push_back(-4);
            pc::outb(0x20, 0x20);
        });
    pc::delivery_point();
    EXPECT_EQ(g_taken, (std::vector<int>{4, -4, 0}));
}

TEST_F(Machine, DefaultHardwareHandlerSendsEoiAndChainRunsSavedHandler) {
    pc::attach_irq(6, &g_line[6]);
    pc::outb(0x21, 0x00);
    g_line[6].pending = 1;
    // With the default handler the line would be asserted for ever; take it once
    // through a handler that passes it on to the saved default.
    static pc::InterruptHandler saved;
    saved = pc::get_vector(0x0E);
    pc::set_vector(
        0x0E, +[] {
            g_taken.push_back(6);
            // Lowered before chaining: the saved handler only sends the EOI, and a line still
            // asserted would be taken again and again.
            --g_line[6].pending;
            pc::chain(saved);
        });
    pc::irq_changed();
    pc::delivery_point();
    EXPECT_EQ(g_taken, std::vector<int>{6});
    EXPECT_EQ(pc::inb(0x20), 0) << "the default handler sent the EOI";
    pc::chain(nullptr);  // nothing to pass on to: harmless
}

TEST_F(Machine, HostThreadWakesTheWaitingProgram) {
    pc::set_vector(0x0A, take<2>);
    pc::attach_irq(2, &g_line[2]);
    std::thread t([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g_line[2].pending = 1;
        // Called after pending is raised. The other way round, the waiting thread could wake, find
        // the line low and go back to waiting.
        pc::wake();
    });
    // Ends as soon as the handler has run; the 500 rounds of 100 ms only keep a lost wake-up from
    // hanging the test.
    for (int i = 0; i < 500 && g_taken.empty(); ++i) pc::wait_for_event(100);
    t.join();
    EXPECT_EQ(g_taken, std::vector<int>{2});
}

// A wake of a sleeping machine makes the descriptor readable until it is
// taken back; a wake of a machine at work only marks it (no system call),
// and a sleep that would begin then does not.
TEST_F(Machine, WakeFdBecomesReadableWhileTheMachineSleeps) {
    int fd = pc::wake_fd();
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    ASSERT_TRUE(pc::begin_sleep());
    pc::wake();
    EXPECT_EQ(poll(&p, 1, 0), 1);
    pc::end_sleep();
    pc::consume_wake();
    EXPECT_EQ(poll(&p, 1, 0), 0);
    pc::wake();
    EXPECT_EQ(poll(&p, 1, 0), 0) << "awake: nothing written";
    EXPECT_FALSE(pc::begin_sleep()) << "something is pending";
    pc::delivery_point();
    EXPECT_TRUE(pc::begin_sleep());
    pc::end_sleep();
}

// A sleeper that holds wakes for input until its next frame: input before
// then only marks the machine (the sleeper wakes by then itself, and finds it
// pending); input after the hold, a burst's worth under it, or any other wake
// writes the descriptor.
TEST_F(Machine, HeldInputWakesMarkTheMachineUntilTheHoldEnds) {
    pollfd p{pc::wake_fd(), POLLIN, 0};
    const int64_t soon = pc::machine_now() + 60 * 1000000000LL;

    pc::hold_input_wakes(soon);
    ASSERT_TRUE(pc::begin_sleep());
    EXPECT_EQ(pc::input_wakes_held_until(), soon);
    pc::wake_for_input();
    EXPECT_EQ(poll(&p, 1, 0), 0) << "held: nothing written";
    pc::wake();
    EXPECT_EQ(poll(&p, 1, 0), 1) << "a wake not for input is never held";
    pc::end_sleep();
    pc::hold_input_wakes(0);
    pc::consume_wake();
    EXPECT_FALSE(pc::begin_sleep()) << "the held input is pending";
    pc::delivery_point();

    // A burst: once a burst's worth has come under the hold, it wakes the
    // sleeper at once; the next hold counts again from nothing.
    for (const size_t first : {pc::kHeldInputBytes - 1, size_t(0)}) {
        pc::hold_input_wakes(soon);
        ASSERT_TRUE(pc::begin_sleep());
        pc::wake_for_input(first);
        pc::wake_for_input(1);
        EXPECT_EQ(poll(&p, 1, 0), first ? 1 : 0) << "after " << first << " bytes held";
        pc::end_sleep();
        pc::hold_input_wakes(0);
        pc::consume_wake();
        pc::delivery_point();
    }

    pc::hold_input_wakes(pc::machine_now() - 1);  // a hold that is over
    ASSERT_TRUE(pc::begin_sleep());
    EXPECT_EQ(pc::input_wakes_held_until(), 0);
    pc::wake_for_input();
    EXPECT_EQ(poll(&p, 1, 0), 1);
    pc::end_sleep();
    pc::hold_input_wakes(0);
    pc::consume_wake();
    pc::delivery_point();
}

// The queue of due events alone, at given times: earliest first, only what is
// due, once for each schedule; a schedule moves an event, schedule_by only
// earlier, a cancel takes it out.
std::vector<char> g_ran;
void note_a(void*, int64_t) { g_ran.push_back('a'); }
void note_b(void*, int64_t) { g_ran.push_back('b'); }
void note_c(void*, int64_t) { g_ran.push_back('c'); }

TEST_F(Machine, EventsRunEarliestFirstOnlyWhenDueAndOncePerSchedule) {
    g_ran.clear();
    pc::TimedEvent a(note_a, nullptr), b(note_b, nullptr), c(note_c, nullptr);
    const int64_t t = 1000000000;
    a.schedule(t + 30);
    b.schedule(t + 10);
    c.schedule(t + 20);
    EXPECT_EQ(pc::next_due(), t + 10);
    EXPECT_FALSE(pc::run_due_events(t + 9));
    EXPECT_TRUE(pc::run_due_events(t + 25));
    EXPECT_EQ(g_ran, (std::vector<char>{'b', 'c'}));
    EXPECT_FALSE(b.scheduled());
    EXPECT_EQ(pc::next_due(), t + 30);
    EXPECT_FALSE(pc::run_due_events(t + 25)) << "each ran once";

    a.schedule(t + 50);     // moved later
    a.schedule_by(t + 60);  // not later again
    EXPECT_EQ(a.due(), t + 50);
    a.schedule_by(t + 40);
    EXPECT_EQ(pc::next_due(), t + 40);
    c.schedule(t + 45);
    a.cancel();
    EXPECT_EQ(pc::next_due(), t + 45);
    EXPECT_TRUE(pc::run_due_events(t + 100));
    EXPECT_EQ(g_ran, (std::vector<char>{'b', 'c', 'c'}));
    EXPECT_EQ(pc::next_due(), pc::kNever);
}

// A wait for an event ends when the next one is due (and runs it), or at once
// when a host thread wakes the machine, whatever the wait's own deadline.
TEST_F(Machine, AWaitEndsWhenAnEventIsDueOrAWakeComes) {
    g_ran.clear();
    const auto start = std::chrono::steady_clock::now();
    pc::TimedEvent a(note_a, nullptr);
    a.schedule(pc::machine_now() + 20 * 1000000LL);
    pc::wait_for_event(60000);
    EXPECT_EQ(g_ran, std::vector<char>{'a'});

    std::thread t([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pc::wake();
    });
    pc::wait_for_event(60000);
    t.join();
    // (A bound against a wait that never ended, not a measure of time.)
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The machine waits through the run loop installed: a wait for an event is
// the loop's, with its deadline in machine time.
TEST_F(Machine, InstalledRunLoopIsUsed) {
    struct Counting : pc::RunLoop {
        int waits = 0;
        int64_t until = 0;
        void no_key_waiting(pc::KeyTest) override {}
        void wait_for_key() override {}
        void wait_for_event(int64_t u) override {
            ++waits;
            until = u;
        }
        void sleep(int64_t) override {}
    } loop;
    pc::set_run_loop(&loop);
    const int64_t before = pc::machine_now();
    pc::wait_for_event(7);
    pc::set_run_loop(nullptr);
    EXPECT_EQ(loop.waits, 1);
    EXPECT_GE(loop.until, before + 7000000);
    EXPECT_LE(loop.until, pc::machine_now() + 7000000);
    pc::wait_for_event(0);
    EXPECT_EQ(loop.waits, 1);
}

void hook_a() { std::fprintf(stderr, "hook-a\n"); }
void hook_b() { std::fprintf(stderr, "hook-b\n"); }

TEST_F(Machine, RequestExitRunsHooksNewestFirstAtTheNextDeliveryPoint) {
    // The block runs in a child process, so the exit and its hooks leave the test program alone.
    // The hooks print to stderr because that is what the expected text is matched against. Code 99
    // would mean the request was not seen after the join.
    EXPECT_EXIT(
        {
            pc::add_exit_hook(hook_a);
            pc::add_exit_hook(hook_b);
            std::thread t([] { pc::request_exit(3); });
            t.join();
            if (!pc::exit_requested()) std::_Exit(99);
            pc::cli();  // even with interrupts disabled
            for (;;) (void)pc::inb(0x300);
        },
        ::testing::ExitedWithCode(3), "hook-b\nhook-a\n");
}

TEST_F(Machine, RequestExitEndsAWaitForAKey) {
    EXPECT_EXIT(
        {
            pc::add_exit_hook(hook_a);
            std::thread t([] {
                // Gives the main thread time to enter its wait of 10 seconds, so the request has
                // to interrupt a wait already under way.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pc::request_exit(5);
            });
            t.detach();
            for (;;) pc::wait_for_event(10000);
        },
        ::testing::ExitedWithCode(5), "hook-a");
}

// The hook added last runs first and calls run_exit_hooks() from inside the run. Both counts must
// stay at 1 through that nested call and through the second outer one. The counters are static so
// that captureless lambdas can reach them.
TEST_F(Machine, RunExitHooksRunsEachOnce) {
    static int a = 0, b = 0;
    pc::add_exit_hook([] { ++a; });
    pc::add_exit_hook([] {
        ++b;
        pc::run_exit_hooks();  // a hook that ends up here again
    });
    pc::run_exit_hooks();
    pc::run_exit_hooks();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

}  // namespace
