// The driver against the card model (fake, loop and no card at all) and against
// a scripted card that counts every port access.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "host/transports.h"
#include "mcc/mcc.h"
#include "pc/card.h"
#include "pc/machine.h"
#include "tests/support/fake_transport.h"

namespace {

using testing_support::FakeTransport;

// A card whose every answer the test writes: bytes to present after each
// command, a status that can stay busy, and counts of every access.
struct ScriptedCard : pc::PortDevice, pc::IrqSource {
    std::deque<uint8_t> waiting;
    std::vector<std::vector<uint8_t>> answers;  // one per command, in order
    size_t next_answer = 0;
    bool busy = false;
    // The interrupt request as a latch: set when bytes arrive at an empty card and after each data
    // read, cleared when the interrupt is acknowledged. A byte that is left unread therefore does
    // not raise the line again by itself.
    bool edge = true;
    int status_reads = 0, data_reads = 0, data_writes = 0;
    std::vector<uint8_t> commands, data;

    uint8_t in(uint16_t port) override {
        if (port == 0x331) {
            ++status_reads;
            // Bit 6 set means not ready for a write, bit 7 set means nothing to read, and the
            // other bits read as ones. An idle, empty card gives 0xBF; with a byte waiting it
            // gives 0x3F.
            return uint8_t(0x3F | (busy ? 0x40 : 0) | (waiting.empty() ? 0x80 : 0));
        }
        ++data_reads;
        // An empty read is still counted, which lets a test prove how often the driver touched the
        // data port.
        if (waiting.empty()) return 0xFF;
        uint8_t b = waiting.front();
        waiting.pop_front();
        edge = true;
        return b;
    }
    void out(uint16_t port, uint8_t v) override {
        if (port == 0x331) {
            commands.push_back(v);
            // A command beyond the list gets no answer and does not advance next_answer. An answer
            // pushed later therefore belongs to the next command written, which is how tests add
            // answers after the open.
            if (next_answer < answers.size()) present(answers[next_answer++]);
        } else {
            ++data_writes;
            data.push_back(v);
        }
    }
    void present(const std::vector<uint8_t>& bytes) {
        // Bytes queued behind unread ones raise no new request here; the read of the byte before
        // them does that.
        if (waiting.empty()) edge = true;
        waiting.insert(waiting.end(), bytes.begin(), bytes.end());
        pc::irq_changed();
    }
    bool irq_asserted() override { return edge && !waiting.empty(); }
    void irq_acknowledged() override { edge = false; }
    int accesses() const { return status_reads + data_reads + data_writes + int(commands.size()); }
};

// Counts the port accesses to a real card on their way through.
struct Spy : pc::PortDevice {
    // Not owned. Accesses are passed on unchanged, so the driver sees the real card's behaviour.
    pc::PortDevice* inner;
    int count = 0;
    explicit Spy(pc::PortDevice* d) : inner(d) {}
    uint8_t in(uint16_t p) override {
        ++count;
        return inner->in(p);
    }
    void out(uint16_t p, uint8_t v) override {
        ++count;
        inner->out(p, v);
    }
};

int g_old_vector_calls = 0;
// Sends no EOI, so a line that ends up here stays in service, and a test can see that the driver
// sent none either.
void old_handler() { ++g_old_vector_calls; }

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        pc::reset_machine();
        g_old_vector_calls = 0;
    }
    void TearDown() override {
        // Done first because the card owns the transport, and the pointer is good only while the
        // card is installed.
        if (fake) fake->release();
        pc::remove_card();
    }
    void install_fake() {
        auto t = std::make_unique<FakeTransport>();
        // Taken before the move, since ownership passes to the card and the test still needs to
        // inject bytes and look at what was sent.
        fake = t.get();
        pc::CardOptions o;
        // No delay between received bytes, so the tests do not wait for line speed.
        o.input_byte_us = 0;
        ASSERT_NE(pc::install_card(0x330, 2, std::move(t), o), nullptr);
    }
    void install_scripted(std::vector<std::vector<uint8_t>> answers) {
        scripted.answers = std::move(answers);
        pc::map_ports(0x330, 2, &scripted);
        pc::attach_irq(2, &scripted);
    }
    // Opens with the usual answers of a card: reset acknowledged, version 0x15.
    void open_scripted() {
        // The open sends two commands, a reset and a version request, and these two answers are
        // used up in that order. Answers pushed afterwards go to the test's own commands.
        install_scripted({{0xFE}, {0xFE, 0x15}});
        ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    }
    std::vector<uint8_t> get(size_t n, int timeout_ms = 5000) { return testing_support::receive(n, timeout_ms); }
    FakeTransport* fake = nullptr;
    ScriptedCard scripted;
};

TEST_F(Driver, OpenFindsTheCardAndTakesTheLine) {
    // Installed before the open, so the test knows which handler the driver must save and later
    // put back.
    pc::set_vector(0x0A, old_handler);
    install_fake();
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    EXPECT_EQ(MCC_OPENED, 1);
    EXPECT_EQ(CURRENT_SLIH, NO_SLIH);
    EXPECT_EQ(pc::get_vector(0x0A), MCC_FLIH);
    EXPECT_EQ(OLD_VECTOR, old_handler);
    EXPECT_EQ(pc::inb(0x21) & 0x04, 0);
    EXPECT_EQ(DATA_PORT, 0x330);
    // Status and command share a port: a read gives the status, a write is a command.
    EXPECT_EQ(STAT_PORT, 0x331);
    EXPECT_EQ(CMD_PORT, 0x331);
    EXPECT_EQ(IRQ_VECTOR, 0x0A);
    EXPECT_EQ(IRQ_MASK, 0xFB);
    EXPECT_EQ(RX_COUNT, 0) << "the version byte was taken";

    MCC_CLOSE();
    EXPECT_EQ(MCC_OPENED, 0);
    EXPECT_EQ(pc::get_vector(0x0A), old_handler);
    EXPECT_EQ(pc::inb(0x21), 0xBC) << "the line stays masked after a close";
    EXPECT_FALSE(pc::card()->uart_mode());
}

// Unmapped ports read 0xFF, which in the status means both not ready and nothing to read. Each
// routine has to come back from that state, and the interrupt flag must be set at the end.
TEST_F(Driver, NoCardAtAllEveryRoutineStaysSafe) {
    pc::set_vector(0x0A, old_handler);
    EXPECT_EQ(MCC_OPEN(0x330, 2), 0);
    EXPECT_EQ(MCC_OPENED, 0);
    EXPECT_EQ(pc::get_vector(0x0A), old_handler);
    EXPECT_EQ(pc::inb(0x21), 0xBC);
    EXPECT_EQ(CURRENT_SLIH, NO_SLIH);
    MCC_SET_RECEIVESLIH();
    EXPECT_EQ(MCC_COMMAND(0x3F), 0);
    MCC_PUT(0x90);
    EXPECT_EQ(MCC_GET(), -1);
    MCC_FLUSH();
    MCC_RESET();
    MCC_CLOSE();
    EXPECT_EQ(MCC_OPENED, 0);
    EXPECT_TRUE(pc::interrupts_enabled());
}

TEST_F(Driver, VersionByteFFCountsAsNoAnswer) {
    // The third answer is for the reset that the failed open sends while closing again.
    install_scripted({{0xFE}, {0xFE, 0xFF}, {0xFE}});
    EXPECT_EQ(MCC_OPEN(0x330, 2), 0);
    EXPECT_EQ(scripted.commands, (std::vector<uint8_t>{0xFF, 0xAC, 0xFF}))
        << "reset, version request, and the reset of the close";
    EXPECT_EQ(pc::inb(0x21), 0xBC);
}

TEST_F(Driver, OpenTwiceAndCloseWhileClosedTouchNoPort) {
    install_fake();
    Spy spy(pc::card());
    // Mapped over the card's own ports after it was installed, so accesses go through the counter
    // first.
    pc::map_ports(0x330, 2, &spy);
    MCC_CLOSE();
    EXPECT_EQ(spy.count, 0);
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    ASSERT_GT(spy.count, 0);
    // Selected so that the second open has something to change: it touches no port, yet it sets
    // CURRENT_SLIH back to NO_SLIH.
    MCC_SET_RECEIVESLIH();
    spy.count = 0;
    uint8_t mask = pc::inb(0x21);
    EXPECT_EQ(MCC_OPEN(0x330, 2), 1);
    EXPECT_EQ(spy.count, 0);
    EXPECT_EQ(pc::inb(0x21), mask);
    EXPECT_EQ(pc::get_vector(0x0A), MCC_FLIH);
    EXPECT_EQ(CURRENT_SLIH, NO_SLIH);
    MCC_CLOSE();
    spy.count = 0;
    MCC_CLOSE();
    EXPECT_EQ(spy.count, 0);
    EXPECT_EQ(MCC_OPENED, 0);
}

TEST_F(Driver, UartRoundTripThroughTheLoopCable) {
    std::string error;
    auto loop = host::make_transport(host::midi_connection("loop"), error);
    ASSERT_TRUE(loop) << error;
    pc::CardOptions o;
    o.input_byte_us = 0;
    ASSERT_NE(pc::install_card(0x330, 2, std::move(loop), o), nullptr);
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    MCC_SET_RECEIVESLIH();
    EXPECT_EQ(MCC_COMMAND(0x3F), 1);
    std::vector<uint8_t> out;
    for (int i = 0; i < 4000; ++i) out.push_back(uint8_t(i * 31 + 7));
    out.push_back(0xFF);
    out.push_back(0xFE);                       // outside a command's wait: an ordinary byte
    for (uint8_t b : out) MCC_PUT(0x100 | b);  // only the low byte goes out
    auto got = get(out.size());
    EXPECT_EQ(got, out);
    MCC_SET_NOSLIH();
    MCC_RESET();
    MCC_FLUSH();
    EXPECT_EQ(MCC_GET(), -1);
    EXPECT_FALSE(pc::card()->uart_mode());
    MCC_CLOSE();
}

TEST_F(Driver, GetReturns255ForAByteFFAndNeverTouchesTheFlagWhenEmpty) {
    open_scripted();
    MCC_SET_RECEIVESLIH();
    // With the flag clear beforehand, a MCC_GET that set it on its way out would be noticed.
    pc::cli();
    EXPECT_EQ(MCC_GET(), -1);
    EXPECT_FALSE(pc::interrupts_enabled());
    pc::sti();
    scripted.present({0xFF, 0x00});
    pc::delivery_point();
    // The result is wider than a byte, so 0xFF comes back as 255 and cannot be mistaken for the -1
    // of an empty ring.
    EXPECT_EQ(MCC_GET(), 255);
    EXPECT_EQ(MCC_GET(), 0);
    EXPECT_EQ(MCC_GET(), -1);
    EXPECT_EQ(pc::inb(0x20), 0) << "each interrupt was ended";
}

TEST_F(Driver, RingWrapsFrom25599ToZero) {
    install_fake();
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    MCC_SET_RECEIVESLIH();
    ASSERT_EQ(MCC_COMMAND(0x3F), 1);
    MCC_FLUSH();  // the version byte of the open moved the indices on
    // One byte less than the ring holds, so both indices end on the last cell, 25599, without
    // wrapping.
    std::vector<uint8_t> first(RX_BUFFER_SIZE - 1);
    for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i % 251);
    fake->inject(first);
    EXPECT_EQ(get(first.size()), first);
    EXPECT_EQ(RX_GET, RX_BUFFER_SIZE - 1);
    EXPECT_EQ(RX_PUT, RX_BUFFER_SIZE - 1);
    fake->inject({0xA1, 0xA2, 0xA3});
    pc::wait_for_event(0);
    // Waits without calling MCC_GET, because the cells and indices are to be examined while the
    // bytes are still in the ring. The three bytes land in cells 25599, 0 and 1, which leaves
    // RX_PUT at 2.
    for (int i = 0; i < 1000 && RX_COUNT < 3; ++i) pc::wait_for_event(5);
    EXPECT_EQ(RX_COUNT, 3);
    EXPECT_EQ(RX_BUFFER[RX_BUFFER_SIZE - 1], 0xA1);
    EXPECT_EQ(RX_BUFFER[0], 0xA2);
    EXPECT_EQ(RX_PUT, 2);
    EXPECT_EQ(get(3), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(RX_GET, 2);
}

TEST_F(Driver, FullRingDropsTheNewByteAndKeepsOrder) {
    install_fake();
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    MCC_SET_RECEIVESLIH();
    ASSERT_EQ(MCC_COMMAND(0x3F), 1);
    // Five more than fit, so exactly five must be counted as dropped.
    std::vector<uint8_t> in(RX_BUFFER_SIZE + 5);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7);
    fake->inject(in);
    (void)pc::inb(0x300);  // a delivery point: the card hands over all it holds
    // Bit 7 set: the card has nothing left. The surplus bytes were read from it and thrown away,
    // not left waiting there.
    EXPECT_EQ(pc::inb(0x331) & 0x80, 0x80);
    EXPECT_EQ(RX_COUNT, RX_BUFFER_SIZE);
    EXPECT_EQ(RX_DROPPED, 5u);
    std::vector<uint8_t> got;
    for (int16_t v; (v = MCC_GET()) >= 0;) got.push_back(uint8_t(v));
    // The oldest bytes survive; a full ring does not overwrite them.
    EXPECT_EQ(got, std::vector<uint8_t>(in.begin(), in.begin() + RX_BUFFER_SIZE));
    EXPECT_EQ(RX_COUNT, 0);
}

TEST_F(Driver, BytesAheadOfTheAcknowledgeGoToTheSelectedHandler) {
    open_scripted();
    MCC_SET_RECEIVESLIH();
    // 0x41 and 0x42 are met while the command waits for its 0xFE and must be passed to the
    // handler; 0x43 follows the acknowledge. All three have to arrive in their original order.
    scripted.answers.push_back({0x41, 0x42, 0xFE, 0x43});
    EXPECT_EQ(MCC_COMMAND(0x3F), 1);
    EXPECT_EQ(get(3), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
    EXPECT_EQ(MCC_GET(), -1) << "the acknowledge reaches no handler";

    // With NO_SLIH the bytes ahead are discarded, as through the interrupt.
    MCC_SET_NOSLIH();
    // 0x51 is read during the wait but has nowhere to go, so the ring stays empty while the
    // command still succeeds.
    scripted.answers.push_back({0x51, 0xFE});
    EXPECT_EQ(MCC_COMMAND(0x3F), 1);
    EXPECT_EQ(RX_COUNT, 0);

    // A 0xFE outside a command's wait is an ordinary byte.
    MCC_SET_RECEIVESLIH();
    scripted.present({0xFE});
    pc::delivery_point();
    EXPECT_EQ(MCC_GET(), 0xFE);
}

TEST_F(Driver, CommandWaitsAreBoundedByTheirCounts) {
    open_scripted();
    // No acknowledge: 65,535 repetitions, each one status read.
    scripted.status_reads = 0;
    EXPECT_EQ(MCC_COMMAND(0x3F), 0);
    // One read finds the card ready for the command, then 65,535 look in vain for the acknowledge.
    EXPECT_EQ(scripted.status_reads, 1 + 65535);
    EXPECT_TRUE(pc::interrupts_enabled());

    // Called with interrupts disabled, it leaves them so.
    scripted.answers.push_back({0xFE});
    pc::cli();
    // The acknowledge has to be found by polling here, as no interrupt can be taken.
    EXPECT_EQ(MCCCOMMAND(0x3F), 1);
    EXPECT_FALSE(pc::interrupts_enabled());
    pc::sti();

    // Never ready: nothing is written, after 65,535 reads.
    scripted.busy = true;
    size_t commands = scripted.commands.size();
    scripted.status_reads = 0;
    // The wait for readiness runs out before the command is written, so the wait for an
    // acknowledge never starts; hence 65,535 reads without the extra one.
    EXPECT_EQ(MCC_COMMAND(0x3F), 0);
    EXPECT_EQ(scripted.status_reads, 65535);
    EXPECT_EQ(scripted.commands.size(), commands);
    scripted.status_reads = 0;
    MCC_PUT(0x90);
    EXPECT_EQ(scripted.status_reads, 65535);
    EXPECT_EQ(scripted.data_writes, 0);
    scripted.busy = false;
    MCC_PUT(0x90);
    // Only the second 0x90 is there: the byte given up while the card was busy is not kept for
    // later.
    EXPECT_EQ(scripted.data, std::vector<uint8_t>{0x90});
}

TEST_F(Driver, InterruptWithNothingAtTheCardGoesToTheOldVector) {
    pc::set_vector(0x0A, old_handler);
    open_scripted();
    // Another device raises line 2 while the card has nothing to read.
    struct Other : pc::IrqSource {
        bool up = true;
        bool irq_asserted() override { return up; }
        // Drops the line once it is acknowledged, so the request is delivered a single time.
        void irq_acknowledged() override { up = false; }
    } other;
    pc::attach_irq(2, &other);
    pc::irq_changed();
    pc::delivery_point();
    // The driver finds bit 7 set in the status, takes the interrupt for someone else's and passes
    // it to the vector it saved at the open.
    EXPECT_EQ(g_old_vector_calls, 1);
    EXPECT_EQ(pc::inb(0x20) & 0x04, 0x04) << "the driver sent no EOI";
    EXPECT_EQ(RX_COUNT, 0);
}

TEST_F(Driver, ResetReadsTheDataPortOnceWhateverTheStatus) {
    open_scripted();
    scripted.answers.push_back({0xFE, 0x33, 0x44});
    scripted.data_reads = 0;
    pc::cli();  // keep the interrupt from taking the bytes behind the acknowledge
    MCC_RESET();
    EXPECT_EQ(scripted.data_reads, 2) << "the acknowledge and one more";
    // Of the three bytes, the reset took 0xFE as its acknowledge and read 0x33 without storing it,
    // which leaves 0x44.
    EXPECT_EQ(scripted.waiting, std::deque<uint8_t>{0x44});
    pc::sti();
}

TEST_F(Driver, SlowCardMakesTheDumpWaitInsteadOfDropping) {
    install_fake();
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    ASSERT_EQ(MCC_COMMAND(0x3F), 1);
    fake->hold();
    // The release needs its own thread, because this one is busy in MCC_PUT while the transport is
    // held. It starts before the first byte is written.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fake->release();
    });
    std::vector<uint8_t> out;
    for (int i = 0; i < 10000; ++i) out.push_back(uint8_t(i));
    for (uint8_t b : out) MCC_PUT(b);
    release.join();
    // MCC_PUT returns once the card has the byte, not the transport, so the output has to drain
    // before the two sides are compared.
    ASSERT_TRUE(pc::card()->drain_output(5000));
    EXPECT_EQ(fake->sent(), out);
    EXPECT_EQ(pc::card()->stats().send_failed, 0u);
}

}  // namespace

namespace {

// Received bytes reach the data port at line speed (here 40 us a byte, eight
// times a MIDI cable), however fast the transport hands them over: a burst
// larger than the ring is not lost while the program keeps reading.
TEST(DriverBurst, BurstLargerThanTheRingArrivesWhole) {
    // This test has no fixture, so it resets the machine itself and removes the card at the end.
    pc::reset_machine();
    auto t = std::make_unique<FakeTransport>();
    FakeTransport* fake = t.get();
    pc::CardOptions o;
    o.input_byte_us = 40;
    ASSERT_NE(pc::install_card(0x330, 2, std::move(t), o), nullptr);
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    MCC_SET_RECEIVESLIH();
    ASSERT_EQ(MCC_COMMAND(0x3F), 1);
    // 25,600 + 4,400 = 30,000 bytes, which at 40 us each take about 1.2 seconds to arrive.
    std::vector<uint8_t> in(RX_BUFFER_SIZE + 4400);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 11);
    fake->inject(in);
    std::vector<uint8_t> got;
    // An upper limit only: if a byte were lost, the loop would end here and the comparison would
    // fail instead of the test hanging.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < in.size() && std::chrono::steady_clock::now() < end) {
        // Waits only when the ring is empty; while bytes are there it keeps reading, which is what
        // stops the ring from filling up.
        int16_t v = MCC_GET();
        if (v >= 0)
            got.push_back(uint8_t(v));
        else
            pc::wait_for_event(5);
    }
    EXPECT_EQ(RX_DROPPED, 0u);
    EXPECT_EQ(got, in);
    MCC_CLOSE();
    pc::remove_card();
}

}  // namespace
