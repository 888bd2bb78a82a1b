// The simulated instrument: its answers through the card and the driver, and its
// reading of a byte stream that is not always tidy.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "host/sim_instrument.h"
#include "host/transports.h"
#include "mcc/mcc.h"
#include "pc/card.h"
#include "pc/machine.h"
#include "tests/support/fake_transport.h"

namespace {

using host::SimInstrument;
using Bytes = std::vector<uint8_t>;

const Bytes kDumpRequest = {0xF0, 0x06, 0x05, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};

// The program's way: open, RECEIVE_SLIH, UART mode, send, collect.
class ThroughTheDriver : public ::testing::Test {
protected:
    void SetUp() override {
        pc::reset_machine();
        std::string error;
        auto t = host::make_transport(host::midi_connection("sim"), error);
        ASSERT_TRUE(t) << error;
        sim = static_cast<SimInstrument*>(t.get());
        ASSERT_NE(pc::install_card(0x330, 2, std::move(t)), nullptr);  // default options
        ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
        MCC_SET_RECEIVESLIH();
        ASSERT_EQ(MCC_COMMAND(0x3F), 1);
    }
    void TearDown() override {
        MCC_CLOSE();
        pc::remove_card();
    }
    void send(const Bytes& b) {
        for (uint8_t x : b) MCC_PUT(x);
    }
    Bytes collect(size_t n, int timeout_ms = 5000) { return testing_support::receive(n, timeout_ms); }
    void settle() { pc::card()->drain_output(2000); }
    SimInstrument* sim = nullptr;
};

TEST_F(ThroughTheDriver, IdentityRequestGetsTheIdentityReply) {
    for (uint8_t device : {0x7F, 0x00, 0x10}) {
        send({0xF0, 0x7E, device, 0x06, 0x01, 0xF7});
        Bytes reply = collect(SimInstrument::identity_reply().size());
        EXPECT_EQ(reply, SimInstrument::identity_reply()) << "device " << int(device);
    }
    EXPECT_EQ(MCC_GET(), -1);
}

TEST_F(ThroughTheDriver, DefaultMessageGetsTheCurrentPatchAsOneDump) {
    send(kDumpRequest);
    Bytes dump = collect(SimInstrument::kDumpBytes);
    ASSERT_EQ(dump.size(), SimInstrument::kDumpBytes);
    EXPECT_EQ(dump, SimInstrument::builtin_patch(0));
    EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 3), (Bytes{0xF0, 0x06, 0x05}));
    EXPECT_EQ(dump.back(), 0xF7);
    for (size_t i = 1; i + 1 < dump.size(); ++i) ASSERT_LT(dump[i], 0x80) << "byte " << i;
    unsigned sum = 0;
    for (size_t i = 3; i + 1 < dump.size(); ++i) sum += dump[i];
    EXPECT_EQ(sum % 128, 0u) << "checksum";
}

TEST_F(ThroughTheDriver, ProgramChangeSelectsAPatch) {
    send({0xC3, 0x02});  // any channel
    send(kDumpRequest);
    EXPECT_EQ(collect(SimInstrument::kDumpBytes), SimInstrument::builtin_patch(2));
    send({0xC0, 0x05});  // beyond the built-in patches: wraps round
    send(kDumpRequest);
    EXPECT_EQ(collect(SimInstrument::kDumpBytes), SimInstrument::builtin_patch(1));
}

TEST_F(ThroughTheDriver, BulkDumpIsKeptAndCanBeRequestedBack) {
    Bytes patch = {0xF0, 0x06, 0x05, 0x07};
    for (int i = 0; i < 600; ++i) patch.push_back(uint8_t((i * 37) & 0x7F));
    patch.push_back(0xF7);
    send(patch);
    send(kDumpRequest);
    EXPECT_EQ(collect(patch.size()), patch);
    EXPECT_EQ(sim->current_program(), -1);
}

// ---- the parser on its own (no card: the replies go to a collector) ----------

class Parser : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<SimInstrument>(0);
        sim->start([this](const uint8_t* d, size_t n) {
            std::lock_guard lk(m);
            got.insert(got.end(), d, d + n);
        });
    }
    void feed(const Bytes& b) { sim->send(b.data(), b.size()); }
    Bytes replies(size_t n) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lk(m);
                if (got.size() >= n) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard lk(m);
        Bytes r;
        r.swap(got);
        return r;
    }
    std::unique_ptr<SimInstrument> sim;
    std::mutex m;
    Bytes got;
};

TEST_F(Parser, RunningStatusAndRealTimeBytesInBetween) {
    feed({0xC0, 0xF8, 0x01});  // clock byte inside a Program Change
    EXPECT_EQ(sim->current_program(), 1);
    feed({0x03});  // running status
    EXPECT_EQ(sim->current_program(), 3);
    feed({0x90, 0x40, 0x7F, 0x02});  // a note: running status is now 0x90
    EXPECT_EQ(sim->current_program(), 3);
    feed({0xF0, 0x06, 0x05, 0xFE, 0x30, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7});  // active sensing, clock inside
    EXPECT_EQ(replies(SimInstrument::kDumpBytes), SimInstrument::builtin_patch(3));
    feed({0x01});  // System Exclusive cancelled running status
    EXPECT_EQ(sim->current_program(), 3);
}

TEST_F(Parser, NewStatusAbortsAnUnterminatedSysex) {
    Bytes partial = {0xF0, 0x06, 0x05, 0x09, 0x11, 0x22};
    feed(partial);
    feed({0xC0, 0x02});  // aborts it, and is itself a Program Change
    EXPECT_EQ(sim->current_program(), 2);
    feed({0xF7});  // the end of the aborted message: ignored
    EXPECT_EQ(sim->current_dump(), SimInstrument::builtin_patch(2));
    feed({0xF0, 0x7E, 0x7F, 0x06});  // aborted identity request by a new F0
    feed({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
    EXPECT_EQ(replies(SimInstrument::identity_reply().size()), SimInstrument::identity_reply());
}

TEST_F(Parser, LongSysexOfAnotherMakerIsReadButNotKept) {
    Bytes other = {0xF0, 0x43, 0x00, 0x09, 0x20, 0x00};
    other.resize(other.size() + 100000, 0x55);
    other.push_back(0xF7);
    feed(other);
    EXPECT_EQ(sim->current_dump(), SimInstrument::builtin_patch(0));
    feed({0xC1, 0x01});
    EXPECT_EQ(sim->current_program(), 1);
}

}  // namespace
