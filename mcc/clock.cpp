// MCC, coprocessor side: the MIDI clock and the timer requests, both kept on the
// card's clock-to-host ticks (0xFD), which the decoder hands to CLOCK_TIC inside
// the interrupt.
//
// A request is known to its caller by its handle, 7 times its slot index (0, 7,
// ... 105). A value that is no such handle changes nothing: the routines never
// reach outside the table. A slot that has never been in use refers to no flag
// word, so SET_TRQ_TIME on it stores the time and writes no flag.
#include "mcc/coproc.h"

#include "pc/machine.h"

namespace {

uint16_t MCLK_STEP = 0;
uint16_t MCLK_TICKS = 0;

struct TRQ_SLOT {
    uint8_t TRQ_ACTIVE = 0;
    uint16_t TRQ_TIME = 0;
    uint16_t* TRQ_FLAG = nullptr;
};
TRQ_SLOT TRQ_TABLE[TRQ_SLOTS];

constexpr uint16_t FLAG_SET = 0x00FF;
constexpr uint16_t START_TESTS = 65535;

// The slot of a handle, or nullptr when the value is no handle.
TRQ_SLOT* SLOT_OF(int16_t handle) {
    if (handle < 0 || handle % TRQ_HANDLE_STEP != 0) return nullptr;
    int slot = handle / TRQ_HANDLE_STEP;
    if (slot >= TRQ_SLOTS) return nullptr;
    return &TRQ_TABLE[slot];
}

void RAISE(TRQ_SLOT& s) {
    if (s.TRQ_FLAG != nullptr) *s.TRQ_FLAG = FLAG_SET;
}

}  // namespace

void MCLK_INIT(uint16_t step) {
    MCLK_STEP = step;
    MCLK_TICKS = 0;
}

void MCLK_START() {
    MCLK_TICKS = 0;
    (void)MCCCOMMAND(0x95);  // clock to host on
    // The first tick arrives through the interrupt: each test is a point where
    // pending interrupts are taken.
    for (uint16_t n = 0; n < START_TESTS; ++n) {
        pc::delivery_point();
        if (MCLK_TICKS != 0) break;
    }
    pc::cli();
    MCLK_TICKS = 0;
    pc::sti();
}

void MCLK_STOP() { (void)MCCCOMMAND(0x94); }  // clock to host off

int16_t MIDI_CLOCK() {
    pc::cli();
    uint16_t value = MCLK_TICKS;
    MCLK_TICKS = 0;
    pc::sti();
    return static_cast<int16_t>(value);
}

void CLOCK_TIC() {
    MCLK_TICKS = static_cast<uint16_t>(MCLK_TICKS + MCLK_STEP);
    for (TRQ_SLOT& s : TRQ_TABLE) {
        if ((s.TRQ_ACTIVE & 1) == 0) continue;
        uint16_t old = s.TRQ_TIME;
        s.TRQ_TIME = static_cast<uint16_t>(old - MCLK_STEP);
        if (s.TRQ_TIME == 0 || old < MCLK_STEP) RAISE(s);
    }
}

int16_t SET_TRQ(uint16_t& flag, uint16_t time) {
    int slot = 0;
    while (slot < TRQ_SLOTS && (TRQ_TABLE[slot].TRQ_ACTIVE & 1) != 0) ++slot;
    if (slot == TRQ_SLOTS) return -1;
    TRQ_SLOT& s = TRQ_TABLE[slot];
    pc::cli();
    s.TRQ_ACTIVE = 1;
    s.TRQ_FLAG = &flag;
    flag = 0;
    s.TRQ_TIME = time;
    if (time == 0) flag = FLAG_SET;
    pc::sti();
    return static_cast<int16_t>(slot * TRQ_HANDLE_STEP);
}

void SET_TRQ_TIME(int16_t handle, uint16_t time) {
    TRQ_SLOT* s = SLOT_OF(handle);
    if (s == nullptr) return;
    pc::cli();
    s->TRQ_TIME = time;
    if (time == 0) RAISE(*s);
    pc::sti();
}

void ADD_TRQ_TIME(int16_t handle, int16_t amount) {
    TRQ_SLOT* s = SLOT_OF(handle);
    if (s == nullptr) return;
    pc::cli();
    s->TRQ_TIME = static_cast<uint16_t>(s->TRQ_TIME + static_cast<uint16_t>(amount));
    if (static_cast<int16_t>(s->TRQ_TIME) <= 0) RAISE(*s);
    pc::sti();
}

void END_TRQ(int16_t handle) {
    TRQ_SLOT* s = SLOT_OF(handle);
    if (s == nullptr) return;
    pc::cli();
    s->TRQ_ACTIVE = 0;
    pc::sti();
}

void CLEAR_EFW(uint16_t& flag) {
    pc::cli();
    flag = 0;
    pc::sti();
}

void TRQ_POWER_ON() {
    MCLK_STEP = 0;
    MCLK_TICKS = 0;
    for (TRQ_SLOT& s : TRQ_TABLE) s = TRQ_SLOT{};
}

TRQ_SNAPSHOT TRQ_INSPECT(int slot) {
    if (slot < 0 || slot >= TRQ_SLOTS) return {false, 0};
    return {(TRQ_TABLE[slot].TRQ_ACTIVE & 1) != 0, TRQ_TABLE[slot].TRQ_TIME};
}
