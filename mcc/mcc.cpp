// MCC: the MPU-401 driver's port protocol, interrupt entry and receive ring.
//
// Two contexts share the variables below: the main line, and the interrupt entry
// with the second-level handler it calls, which runs with interrupts disabled and
// is never interrupted. The main line changes what both touch (RX_COUNT, the
// ring indices, CURRENT_SLIH) only with interrupts disabled.
//
// A full ring keeps what it holds: a byte that arrives while RX_COUNT is 25,600
// is dropped (and counted in RX_DROPPED). The unread bytes stay in arrival order
// and no byte is ever handed out twice.
#include "mcc/mcc.h"

#include "pc/machine.h"

namespace {
constexpr uint8_t STAT_READY = 0x40;  // bit 6 low: the card accepts a byte
constexpr uint8_t STAT_DATA = 0x80;   // bit 7 low: a byte is waiting
constexpr uint8_t MPU_ACK = 0xFE;
constexpr uint8_t MPU_RESET = 0xFF;
constexpr uint8_t MPU_VERSION = 0xAC;
constexpr uint16_t PIC_EOI_PORT = 0x20;
constexpr uint16_t PIC_MASK_PORT = 0x21;
constexpr uint8_t PIC_EOI = 0x20;
}  // namespace

uint8_t MCC_OPENED = 0;
SLIH_TYPE CURRENT_SLIH = NO_SLIH;
uint16_t DATA_PORT = 0;
uint16_t STAT_PORT = 0;
uint16_t CMD_PORT = 0;
uint8_t IRQ_VECTOR = 0;
uint8_t IRQ_MASK = 0xFF;
void (*OLD_VECTOR)() = nullptr;
uint8_t RX_BUFFER[RX_BUFFER_SIZE];
uint16_t RX_GET = 0;
uint16_t RX_PUT = 0;
uint16_t RX_COUNT = 0;
uint32_t RX_DROPPED = 0;

void NO_SLIH(uint8_t byte) { (void)byte; }

void RECEIVE_SLIH(uint8_t byte) {
    if (RX_COUNT >= RX_BUFFER_SIZE) {
        ++RX_DROPPED;
        return;
    }
    RX_BUFFER[RX_PUT] = byte;
    RX_PUT = RX_PUT == RX_BUFFER_SIZE - 1 ? 0 : RX_PUT + 1;
    ++RX_COUNT;
}

// Reads the status port until bit 6 is 0, at most 65,535 reads. True when ready.
static bool READY_WAIT() {
    for (uint32_t n = 0; n < MCC_READY_READS; ++n) {
        if ((pc::inb(STAT_PORT) & STAT_READY) == 0) return true;
    }
    return false;
}

void MCC_FLIH() {
    uint8_t status = pc::inb(STAT_PORT);
    if (status & STAT_DATA) {
        // The card has nothing (the command wait may have taken the byte): the
        // interrupt belongs to whoever had the vector before. No EOI from here.
        pc::chain(OLD_VECTOR);
        return;
    }
    uint8_t byte = pc::inb(DATA_PORT);
    CURRENT_SLIH(byte);
    pc::outb(PIC_EOI_PORT, PIC_EOI);
}

int16_t MCCCOMMAND(uint8_t command) {
    bool enabled = pc::interrupts_enabled();
    if (!READY_WAIT()) {
        pc::restore_interrupts(enabled);
        return 0;
    }
    pc::cli();
    pc::outb(CMD_PORT, command);
    for (uint32_t n = 0; n < MCC_ACK_READS; ++n) {
        if ((pc::inb(STAT_PORT) & STAT_DATA) == 0) {
            uint8_t byte = pc::inb(DATA_PORT);
            if (byte == MPU_ACK) {
                pc::restore_interrupts(enabled);
                return 1;
            }
            CURRENT_SLIH(byte);
        }
    }
    pc::restore_interrupts(enabled);
    return 0;
}

int16_t MCC_COMMAND(uint16_t command) { return MCCCOMMAND(uint8_t(command & 0xFF)); }

void MCC_RESET() {
    MCCCOMMAND(MPU_RESET);
    (void)pc::inb(DATA_PORT);
}

void MCC_PUT(uint16_t value) {
    if (!READY_WAIT()) return;  // the card never became ready: the byte is dropped
    pc::outb(DATA_PORT, uint8_t(value & 0xFF));
}

int16_t MCC_GET() {
    if (RX_COUNT == 0) return -1;
    pc::cli();
    --RX_COUNT;
    uint8_t byte = RX_BUFFER[RX_GET];
    RX_GET = RX_GET == RX_BUFFER_SIZE - 1 ? 0 : RX_GET + 1;
    pc::sti();
    return byte;
}

void MCC_FLUSH() {
    pc::cli();
    RX_GET = 0;
    RX_PUT = 0;
    RX_COUNT = 0;
    pc::sti();
}

void MCC_SET_NOSLIH() {
    pc::cli();
    CURRENT_SLIH = NO_SLIH;
    pc::sti();
}

void MCC_SET_RECEIVESLIH() {
    pc::cli();
    CURRENT_SLIH = RECEIVE_SLIH;
    pc::sti();
}

void MCC_SET_COPROCSLIH() {
    pc::cli();
    CURRENT_SLIH = COPROC_SLIH;
    pc::sti();
}

int16_t MCC_OPEN(uint16_t base, uint16_t line) {
    if (MCC_OPENED != 1) {
        uint8_t irq_line = uint8_t(line & 0xFF);
        DATA_PORT = base;
        STAT_PORT = CMD_PORT = uint16_t(base + 1);
        IRQ_VECTOR = uint8_t(irq_line + 8);
        IRQ_MASK = uint8_t(~(1u << (irq_line & 7)));
        RX_GET = RX_PUT = RX_COUNT = 0;
        MCC_RESET();
        OLD_VECTOR = pc::get_vector(IRQ_VECTOR);
        pc::set_vector(IRQ_VECTOR, MCC_FLIH);
        pc::outb(PIC_MASK_PORT, uint8_t(pc::inb(PIC_MASK_PORT) & IRQ_MASK));
        MCC_OPENED = 1;
        CURRENT_SLIH = RECEIVE_SLIH;
        MCCCOMMAND(MPU_VERSION);
        bool answered = false;
        for (uint16_t n = 0; n < MCC_VERSION_POLLS; ++n) {
            if ((MCC_GET() & 0xFF) != 0xFF) {
                answered = true;
                break;
            }
        }
        if (!answered) MCC_CLOSE();
    }
    CURRENT_SLIH = NO_SLIH;
    return MCC_OPENED;
}

void MCC_CLOSE() {
    if (MCC_OPENED == 1) {
        pc::outb(PIC_MASK_PORT, uint8_t(pc::inb(PIC_MASK_PORT) | uint8_t(~IRQ_MASK)));
        MCCCOMMAND(MPU_RESET);
        pc::set_vector(IRQ_VECTOR, OLD_VECTOR);
    }
    MCC_OPENED = 0;
}
