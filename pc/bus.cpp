// The port bus: devices on their ports, the colour adapter's status port
// served by the bus itself, the interrupt flag, and the delivery point each
// port access ends with.
#include <algorithm>

#include "pc/events.h"
#include "pc/machine_parts.h"

namespace pc {
namespace {

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicData = 0x21;

// Port accesses between two looks at the clock while events are scheduled: a
// loop that does nothing but read a status port sees its device's events come
// within a few microseconds, and a busy loop pays a count and a compare.
constexpr int kAccessesPerClockLook = 256;

[[gnu::noinline]] void look_at_the_clock(Bus& bus) {
    bus.accesses_to_clock_look = kAccessesPerClockLook;
    if (run_due_events()) note_activity();
}

inline void count_access(Bus& bus) {
    if (--bus.accesses_to_clock_look <= 0) [[unlikely]]
        look_at_the_clock(bus);
}

void take_status_port_off(Machine& m) {
    cpu::FlagAndMarks& c = m.cpu();
    if (!(c.flag_and_port & cpu::FlagAndMarks::kOffBus))
        m.bus.status_place = uint8_t(c.flag_and_port & cpu::FlagAndMarks::kLastRetrace);
    c.flag_and_port |= cpu::FlagAndMarks::kOffBus;
}

}  // namespace

namespace cpu {

uint8_t status_read_other() {
    FlagAndMarks& c = g_processor;
    if (c.flag_and_port & FlagAndMarks::kOffBus) return inb_other(kAdapterStatusPort);
    const bool retrace = !(c.flag_and_port & FlagAndMarks::kLastRetrace);  // they alternate
    c.flag_and_port = (c.flag_and_port & FlagAndMarks::kFlag) | (retrace ? FlagAndMarks::kLastRetrace : 0u);
    if (c.interrupts()) delivery_point();
    return retrace ? kStatusRetrace : kStatusDisplay;
}

uint8_t inb_other(uint16_t port) {
    Bus& bus = machine().bus;
    uint8_t value;
    PortDevice* const dev = bus.ports[port];
    if (port == kPicData || port == kPicCommand) {
        value = pic_read(port);
    } else if (dev) {
        value = dev->in(port);
        count_access(bus);
    } else {
        value = 0xFF;
    }
    delivery_point();
    return value;
}

}  // namespace cpu

void map_ports(uint16_t first, uint16_t count, PortDevice* device) {
    Machine& m = machine();
    for (uint32_t p = first; p < uint32_t(first) + count && p < 65536; ++p) {
        m.bus.ports[p] = device;
        if (p == kAdapterStatusPort) take_status_port_off(m);
    }
}

void unmap_ports(uint16_t first, uint16_t count) { map_ports(first, count, nullptr); }

void map_adapter_status_port() {
    Machine& m = machine();
    m.bus.ports[kAdapterStatusPort] = nullptr;
    cpu::FlagAndMarks& c = m.cpu();
    if (c.flag_and_port & cpu::FlagAndMarks::kOffBus)
        c.flag_and_port = (c.flag_and_port & cpu::FlagAndMarks::kFlag) | m.bus.status_place;
}

void outb(uint16_t port, uint8_t value) {
    Bus& bus = machine().bus;
    if (port == kPicData || port == kPicCommand) {
        pic_write(port, value);
    } else if (PortDevice* dev = bus.ports[port]) {
        dev->out(port, value);
        note_activity();
        count_access(bus);
    }
    delivery_point();
}

void take_adapter_status_port_off() { take_status_port_off(machine()); }

}  // namespace pc
