// The MPU-401 card model at its ports: modes, answers, input and output queues,
// busy and a transport that has gone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "mcc/mcc.h"
#include "pc/card.h"
#include "pc/console.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "tests/support/fake_transport.h"

namespace {

using testing_support::FakeTransport;
constexpr uint16_t kData = 0x330;
constexpr uint16_t kStat = 0x331;

class Card : public ::testing::Test {
protected:
    void SetUp() override {
        pc::reset_machine();
        pc::outb(0x21, 0xBC);  // line 2 masked: these tests read the ports themselves
    }
    void TearDown() override {
        if (fake) fake->release();
        pc::remove_card();
    }
    // direct_room: a transport that takes bytes without waiting, up to so many.
    pc::Mpu401* install(pc::CardOptions opt = fast(), size_t direct_room = 0) {
        auto t = std::make_unique<FakeTransport>();
        t->take_without_waiting(direct_room);
        fake = t.get();
        return pc::install_card(0x330, 2, std::move(t), opt);
    }
    static pc::CardOptions fast() {
        pc::CardOptions o;
        o.input_byte_us = 0;
        return o;
    }
    // Every byte the data port shows until the card has nothing (within a few
    // seconds when more is still on its way).
    std::vector<uint8_t> read_all(size_t expect = 0, int timeout_ms = 5000) {
        std::vector<uint8_t> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            while ((pc::inb(kStat) & 0x80) == 0) got.push_back(pc::inb(kData));
            if (got.size() >= expect || std::chrono::steady_clock::now() > end) break;
            pc::wait_for_event(10);
        }
        return got;
    }
    FakeTransport* fake = nullptr;
};

TEST_F(Card, StatusAndIntelligentModeAnswers) {
    install();
    EXPECT_EQ(pc::inb(kStat), 0xBF) << "ready, nothing waiting, other bits 1";
    pc::outb(kStat, 0xAC);
    EXPECT_EQ(pc::inb(kStat), 0x3F) << "a byte waits";
    EXPECT_TRUE(pc::card()->irq_asserted());
    EXPECT_EQ(read_all(), (std::vector<uint8_t>{0xFE, 0x15}));
    EXPECT_FALSE(pc::card()->irq_asserted());

    struct Case {
        uint8_t cmd;
        std::vector<uint8_t> answer;
        bool uart;
    };
    const Case cases[] = {
        {0xFF, {0xFE}, false},
        {0x94, {0xFE}, false},
        {0x22, {0xFE}, false},  // any other command: acknowledged
        {0x3F, {0xFE}, true},
        {0xAC, {}, true},  // UART mode obeys the reset only
        {0x3F, {}, true},
        {0xFF, {0xFE}, false},  // ...and acknowledges it
        {0xAC, {0xFE, 0x15}, false},
    };
    for (const auto& c : cases) {
        pc::outb(kStat, c.cmd);
        EXPECT_EQ(read_all(), c.answer) << "command " << int(c.cmd);
        EXPECT_EQ(pc::card()->uart_mode(), c.uart) << "command " << int(c.cmd);
    }
}

int g_taken = 0;
void count_and_eoi() {
    ++g_taken;
    pc::outb(0x20, 0x20);
}

TEST_F(Card, LineIsEdgeTriggeredLikeAnIsaCard) {
    install();
    pc::set_vector(0x0A, count_and_eoi);  // takes the interrupt, never reads the byte
    pc::outb(kStat, 0xAC);                // FE and 15 wait
    pc::outb(0x21, 0xB8);
    EXPECT_EQ(g_taken, 1) << "one interrupt, no storm, while nobody reads";
    EXPECT_FALSE(pc::card()->irq_asserted());
    EXPECT_EQ(pc::inb(kData), 0xFE);  // the read leaves a byte: the line rises again
    EXPECT_EQ(g_taken, 2);
    EXPECT_EQ(pc::inb(kData), 0x15);
    EXPECT_EQ(g_taken, 2);
    pc::outb(kStat, 0xFF);  // into an empty queue: a new edge
    EXPECT_EQ(g_taken, 3);
}

TEST_F(Card, DataPortWithNothingWaitingRepeatsTheLastByte) {
    install();
    EXPECT_EQ(pc::inb(kData), 0xFF);
    pc::outb(kStat, 0xFF);
    EXPECT_EQ(pc::inb(kData), 0xFE);
    EXPECT_EQ(pc::inb(kData), 0xFE);
}

TEST_F(Card, UartModeCarriesMidiBothWaysInOrder) {
    install();
    fake->inject({0x90, 0x40});  // intelligent mode: not for the host
    pc::outb(kData, 0x99);       // nor is a data byte MIDI output there
    pc::outb(kStat, 0x3F);
    EXPECT_EQ(read_all(), std::vector<uint8_t>{0xFE});
    std::vector<uint8_t> out;
    for (int i = 0; i < 3000; ++i) {
        out.push_back(uint8_t(i * 7));
        while (pc::inb(kStat) & 0x40) {
        }
        pc::outb(kData, out.back());
    }
    ASSERT_TRUE(pc::card()->drain_output(5000));
    EXPECT_EQ(fake->sent(), out);
    std::vector<uint8_t> in;
    for (int i = 0; i < 5000; ++i) in.push_back(uint8_t(i * 13));
    fake->inject(in);
    EXPECT_EQ(read_all(in.size()), in);
    auto s = pc::card()->stats();
    EXPECT_EQ(s.sent, out.size());
    EXPECT_EQ(s.received, in.size());
    EXPECT_EQ(s.ignored, 2u);
    EXPECT_EQ(s.input_overflow, 0u);
}

// A reset drops the input the host has not read, lets written output leave,
// and acknowledges once it has.
TEST_F(Card, ResetDiscardsWaitingInputButKeepsOutput) {
    install();
    pc::outb(kStat, 0x3F);
    read_all();
    fake->hold();
    for (uint8_t b : {0xF0, 0x01, 0xF7}) pc::outb(kData, b);
    fake->inject({1, 2, 3});
    pc::outb(kStat, 0xFF);
    EXPECT_FALSE(pc::card()->uart_mode());
    EXPECT_TRUE(read_all().empty()) << "no acknowledge while the output waits";
    fake->release();
    EXPECT_EQ(read_all(1), std::vector<uint8_t>{0xFE});
    ASSERT_TRUE(pc::card()->drain_output(5000));
    EXPECT_EQ(fake->sent(), (std::vector<uint8_t>{0xF0, 0x01, 0xF7}));
}

TEST_F(Card, InputQueueOverflowIsCounted) {
    auto opt = fast();
    opt.input_queue_bytes = 16;
    install(opt);
    pc::outb(kStat, 0x3F);
    read_all();
    std::vector<uint8_t> in(20);
    for (int i = 0; i < 20; ++i) in[i] = uint8_t(i);
    fake->inject(in);
    auto got = read_all();
    EXPECT_EQ(got, std::vector<uint8_t>(in.begin(), in.begin() + 16));
    EXPECT_EQ(pc::card()->stats().input_overflow, 4u);
}

TEST_F(Card, ReceivedBytesPacedToCableSpeedArriveComplete) {
    install(pc::CardOptions{});  // 320 us a byte
    pc::outb(kStat, 0x3F);
    read_all();
    std::vector<uint8_t> in;
    for (int i = 0; i < 200; ++i) in.push_back(uint8_t(255 - i));
    fake->inject(in);
    // An acknowledge is not held up behind bytes still on the cable.
    pc::outb(kStat, 0xFF);
    auto got = read_all();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 0xFE);
    pc::outb(kStat, 0x3F);
    read_all();
    fake->inject(in);
    EXPECT_EQ(read_all(in.size(), 10000), in);
}

// With the card's default pacing, a program that takes one byte per keyboard
// test (as the capture loop does) is handed the next byte at each test once it
// has read the one before: a burst many times the driver's ring arrives whole
// and in order, and the ring holds no more than the cable adds meanwhile.
TEST_F(Card, KeyboardTestsPresentTheNextByteAtTheProgramsPace) {
    install(pc::CardOptions{});  // 320 us a byte on the cable
    pc::outb(0x21, 0xB8);        // the driver takes the line
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    MCC_SET_RECEIVESLIH();
    ASSERT_EQ(MCC_COMMAND(0x3F), 1);
    std::vector<uint8_t> in(8 * RX_BUFFER_SIZE);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 11 + i / 256);
    fake->inject(in);
    std::vector<uint8_t> got;
    got.reserve(in.size());
    uint16_t most_waiting = 0;
    size_t found_empty = 0;  // at cable pace alone: about once per byte
    const uint64_t polls_before = pc::keyboard_polls();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (got.size() < in.size() && std::chrono::steady_clock::now() < end) {
        if (pc::bios_key_available()) break;
        most_waiting = std::max(most_waiting, RX_COUNT);
        int16_t v = MCC_GET();
        if (v >= 0) {
            got.push_back(uint8_t(v));
        } else {
            ++found_empty;
            pc::wait_for_event(5);
        }
    }
    EXPECT_GE(pc::keyboard_polls() - polls_before, in.size());
    EXPECT_LT(found_empty, in.size() / 100) << "the next byte waits at each keyboard test";
    EXPECT_EQ(RX_DROPPED, 0u);
    EXPECT_EQ(pc::card()->stats().input_overflow, 0u);
    EXPECT_EQ(got.size(), in.size());
    EXPECT_TRUE(got == in) << "every byte, in order";
    EXPECT_LT(most_waiting, RX_BUFFER_SIZE / 4) << "the ring stays near empty";
    MCC_CLOSE();
}

// A reset drops what still waits on the cable: nothing reaches the driver
// after it, neither at the cable's pace nor at the keyboard tests that follow.
TEST_F(Card, ResetDropsWhatWaitsOnTheCable) {
    install(pc::CardOptions{});
    pc::outb(0x21, 0xB8);
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    MCC_SET_RECEIVESLIH();
    ASSERT_EQ(MCC_COMMAND(0x3F), 1);
    std::vector<uint8_t> in(4000, 0x42);
    fake->inject(in);
    MCC_RESET();
    MCC_FLUSH();
    for (int i = 0; i < 20000; ++i) pc::bios_key_available();
    pc::wait_for_event(20);
    EXPECT_EQ(RX_COUNT, 0u);
    EXPECT_FALSE(pc::card()->irq_asserted());
    MCC_CLOSE();
}

TEST_F(Card, BusyOnlyWhileTheOutputQueueIsFull) {
    auto opt = fast();
    opt.output_queue_bytes = 8;
    install(opt);
    pc::outb(kStat, 0x3F);
    read_all();
    fake->hold();
    std::vector<uint8_t> out;
    int writes = 0;
    // The first byte is taken by the transport's sending thread (held in send), then eight fill
    // the queue; the card turns busy.
    while ((pc::inb(kStat) & 0x40) == 0 && writes < 100) {
        out.push_back(uint8_t(writes));
        pc::outb(kData, uint8_t(writes++));
        if (writes == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(writes, 8);
    EXPECT_LE(writes, 9);
    EXPECT_EQ(pc::inb(kStat) & 0x40, 0x40);
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fake->release();
    });
    // A writer that waits as the driver does (bounded by 65,535 reads) gets through.
    for (int i = 0; i < 100; ++i) {
        int reads = 0;
        while ((pc::inb(kStat) & 0x40) && reads < 65535) ++reads;
        ASSERT_LT(reads, 65535);
        out.push_back(uint8_t(100 + i));
        pc::outb(kData, out.back());
    }
    release.join();
    ASSERT_TRUE(pc::card()->drain_output(5000));
    EXPECT_EQ(fake->sent(), out);
}

// With a transport that takes bytes without waiting, the program's own
// writes move them on: the card is busy exactly while its few bytes and the
// transport are full, and a reset is acknowledged once all of it has left.
TEST_F(Card, ATransportThatTakesWithoutWaitingIsFedByTheWritesThemselves) {
    auto opt = fast();
    opt.output_queue_bytes = 16;
    install(opt, 10);
    pc::outb(kStat, 0x3F);
    read_all();
    std::vector<uint8_t> out;
    while ((pc::inb(kStat) & 0x40) == 0 && out.size() < 100) {
        out.push_back(uint8_t(out.size()));
        pc::outb(kData, out.back());
    }
    EXPECT_EQ(out.size(), 26u) << "16 in the card, 10 in the transport";
    EXPECT_TRUE(pc::card()->output_pending());
    EXPECT_EQ(fake->release_held(), 10u);
    EXPECT_EQ(pc::inb(kStat) & 0x40, 0) << "a status read moves the card's bytes on";
    pc::outb(kStat, 0xFF);
    EXPECT_TRUE(read_all().empty()) << "no acknowledge while output waits";
    EXPECT_EQ(fake->release_held(), 10u);
    EXPECT_TRUE(read_all().empty());
    // The card's last bytes reach the transport at a status read; once they
    // have left, the reset is acknowledged.
    std::thread releaser([this, n = out.size()] {
        for (int i = 0; i < 5000 && fake->sent_count() < n; ++i) {
            fake->release_held();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(read_all(1), std::vector<uint8_t>{0xFE});
    releaser.join();
    EXPECT_EQ(fake->sent(), out);
    EXPECT_FALSE(pc::card()->output_pending());
}

TEST_F(Card, TransportGoneNeverMakesTheCardBusy) {
    auto opt = fast();
    opt.output_queue_bytes = 4;
    install(opt);
    pc::outb(kStat, 0x3F);
    read_all();
    fake->set_alive(false);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(pc::inb(kStat) & 0x40, 0);
        pc::outb(kData, uint8_t(i));
    }
    EXPECT_TRUE(pc::card()->drain_output(1000));
    EXPECT_EQ(pc::card()->stats().send_failed, 100u);
    EXPECT_TRUE(fake->sent().empty());
}

TEST_F(Card, TransportThatGoesAwayWhileBusyReleasesTheCard) {
    auto opt = fast();
    opt.output_queue_bytes = 4;
    install(opt);
    pc::outb(kStat, 0x3F);
    read_all();
    fake->hold();
    pc::outb(kData, 0);  // taken by the transport's sending thread, which then waits in send
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 1; i < 5; ++i) pc::outb(kData, uint8_t(i));
    EXPECT_EQ(pc::inb(kStat) & 0x40, 0x40);
    fake->set_alive(false);
    EXPECT_EQ(pc::inb(kStat) & 0x40, 0);
    fake->release();
    EXPECT_TRUE(pc::card()->drain_output(2000));
}

TEST_F(Card, PacedOutputKeepsEveryByte) {
    auto opt = fast();
    opt.pace_cable = true;
    opt.pace_sysex_ms = 5;
    opt.output_queue_bytes = 16;
    install(opt);
    pc::outb(kStat, 0x3F);
    read_all();
    std::vector<uint8_t> out;
    for (int m = 0; m < 4; ++m)
        for (int b : {0xF0, 0x43, m, 0x11, 0x22, 0xF7}) out.push_back(b);
    for (uint8_t b : out) {
        int reads = 0;
        while ((pc::inb(kStat) & 0x40) && reads < 65535) ++reads;
        ASSERT_LT(reads, 65535);
        pc::outb(kData, b);
    }
    ASSERT_TRUE(pc::card()->drain_output(5000));
    EXPECT_EQ(fake->sent(), out);
}

// The pause after an End of Exclusive is an event in machine time: what
// follows waits for it (the card's only pending work then), leaves once it is
// due, and not before.
TEST_F(Card, APauseAfterF7IsAnEventThatLetsTheNextPieceGoAtItsTime) {
    auto opt = fast();
    opt.pace_sysex_ms = 40;
    install(opt, 1024);  // a transport that takes at once what it is given
    pc::outb(kStat, 0x3F);
    read_all();
    const int64_t before = pc::machine_now();
    for (uint8_t b : {0xF0, 0x01, 0xF7, 0x90, 0x3C, 0x64}) pc::outb(kData, b);
    const int64_t after = pc::machine_now();
    EXPECT_EQ(fake->release_held(), 3u) << "the first message only";
    const int64_t due = pc::next_due();
    ASSERT_NE(due, pc::kNever);
    EXPECT_GE(due, before + 40 * 1000000LL);
    EXPECT_LE(due, after + 40 * 1000000LL);
    while (pc::machine_now() < due) pc::wait_for_event(60000);  // sleeps until then
    EXPECT_EQ(fake->release_held(), 3u) << "the note, once the pause was over";
    EXPECT_EQ(fake->sent(), (std::vector<uint8_t>{0xF0, 0x01, 0xF7, 0x90, 0x3C, 0x64}));
}

TEST_F(Card, ClockToHostTicksBetween95And94) {
    install();
    pc::outb(kStat, 0x95);
    auto got = read_all(5);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0], 0xFE);
    EXPECT_EQ(got[1], 0xFD) << "the first tick follows the acknowledge";
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], 0xFD);
    pc::outb(kStat, 0x94);
    got = read_all();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 0xFE);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(read_all().empty()) << "no tick after 0x94";
}

TEST_F(Card, InstallRemoveAndAFailingTransport) {
    install();
    EXPECT_NE(pc::card(), nullptr);
    EXPECT_EQ(pc::card()->transport(), fake);
    pc::remove_card();
    fake = nullptr;
    EXPECT_EQ(pc::card(), nullptr);
    EXPECT_EQ(pc::inb(kStat), 0xFF) << "the ports float again";

    auto t = std::make_unique<FakeTransport>();
    t->fail_start = true;
    EXPECT_EQ(pc::install_card(0x330, 2, std::move(t)), nullptr);
    EXPECT_EQ(pc::card(), nullptr);
    EXPECT_EQ(pc::install_card_error(), "fake transport refused to start");
    EXPECT_EQ(pc::inb(kStat), 0xFF);
}

}  // namespace
