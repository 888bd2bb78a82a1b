// Two machines in one process: each device's state is its machine's own, so
// what one machine's program does (ports, the 8259, vectors, the screen, the
// keyboard, drives and files, the printer, the card, its events) the other
// never sees.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/card.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "pc/printer.h"
#include "support/programs.h"
#include "tests/support/fake_transport.h"

namespace {

struct Latch : pc::PortDevice {
    uint8_t value = 0x5A;
    uint8_t in(uint16_t) override { return value; }
    void out(uint16_t, uint8_t v) override { value = v; }
};

struct Paper : pc::printer::Sink {
    std::string text;
    uint8_t write(const uint8_t* data, size_t count, size_t& taken) override {
        text.append(reinterpret_cast<const char*>(data), count);
        taken = count;
        return pc::printer::kReady;
    }
};

int g_handled = 0;
void handler() { ++g_handled; }

// What a machine's program leaves behind, made on the current machine.
struct Marks {
    Latch latch;
    pc::TimedEvent event{[](void*, int64_t) {}, nullptr};
    pc::dos::TextFile file;
    Paper* paper = nullptr;
    testing_support::FakeTransport* fake = nullptr;

    void make(const std::string& dir, char letter) {
        pc::map_ports(0x300, 1, &latch);
        pc::outb(0x300, uint8_t(letter));
        pc::outb(0x21, 0x12);
        pc::set_vector(0x60, handler);
        pc::crt::gotoxy(1, 1);
        pc::crt::write(std::string(1, letter));
        pc::bios_key_push({uint8_t(letter), 0});
        ASSERT_TRUE(pc::dos::map_drive('D', dir));
        pc::dos::assign(file, "D:\\OUT.TXT");
        ASSERT_EQ(pc::dos::rewrite(file), 0);
        pc::dos::write(file, std::string(1, letter));
        auto sink = std::make_unique<Paper>();
        paper = sink.get();
        pc::printer::set_sink(std::move(sink));
        pc::printer::print_char(uint8_t(letter));
        auto transport = std::make_unique<testing_support::FakeTransport>();
        fake = transport.get();
        ASSERT_NE(pc::install_card(0x330, 2, std::move(transport)), nullptr);
        event.schedule(pc::machine_now() + 3600LL * 1000000000);
    }

    // Everything as make() left it, on the current machine.
    void expect(char letter) const {
        EXPECT_EQ(pc::inb(0x300), uint8_t(letter));
        EXPECT_EQ(pc::inb(0x21), 0x12);
        pc::get_vector(0x60)();
        EXPECT_EQ(pc::video_memory()[0], uint8_t(letter));
        ASSERT_EQ(pc::bios_key_count(), 1);
        EXPECT_TRUE(pc::dos::drive_mapped('D'));
        EXPECT_EQ(paper->text, std::string(1, letter));
        EXPECT_EQ(pc::printer::sink(), paper);
        ASSERT_NE(pc::card(), nullptr);
        EXPECT_EQ(pc::card()->transport(), fake);
        EXPECT_EQ(pc::next_due(), event.due());
    }
};

// A machine as it is made: nothing of another's.
void expect_new() {
    EXPECT_EQ(pc::inb(0x300), 0xFF);  // nothing on the port: the bus floats
    EXPECT_EQ(pc::inb(0x21), 0xB8);
    EXPECT_EQ(pc::video_memory()[0], ' ');
    EXPECT_EQ(pc::bios_key_count(), 0);
    EXPECT_FALSE(pc::dos::drive_mapped('D'));
    EXPECT_EQ(pc::printer::sink(), nullptr);
    EXPECT_EQ(pc::card(), nullptr);
    EXPECT_EQ(pc::next_due(), pc::kNever);
    EXPECT_TRUE(pc::interrupts_enabled());
}

TEST(Machines, TwoMachinesInOneProcessShareNothing) {
    testing_support::TempDir dir_a, dir_b;
    pc::Machine& first = pc::machine();
    Marks a, b;
    a.make(dir_a.path, 'A');
    pc::Machine other;
    {
        pc::Machine::Use use(other);
        expect_new();
        b.make(dir_b.path, 'B');
        pc::cli();  // its interrupt flag is its own too
        {
            pc::Machine::Use back(first);
            EXPECT_TRUE(pc::interrupts_enabled());
            a.expect('A');
        }
        EXPECT_FALSE(pc::interrupts_enabled());
        pc::sti();
        b.expect('B');
        // What each wrote went to its own drive.
        pc::dos::close(b.file);
        EXPECT_EQ(dir_b.read("OUT.TXT"), "B");
        pc::remove_card();
    }
    a.expect('A');
    EXPECT_EQ(g_handled, 3);  // the vector each machine set, called from each
    pc::dos::close(a.file);
    EXPECT_EQ(dir_a.read("OUT.TXT"), "A");
}

}  // namespace
