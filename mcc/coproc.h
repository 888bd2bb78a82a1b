// MCC, coprocessor side: the intelligent-mode message decoder with its event flag
// words and recording buffer, the MIDI clock on the card's clock-to-host ticks, and
// the table of timer requests counted down on those ticks.
//
// Nothing in the application calls these routines; they are the driver's interface
// for a sequencer-style caller. The calling order: REC_INIT, MCC_SET_COPROCSLIH and
// the commands that start the card's work, then poll the readers; MCC_SET_NOSLIH
// ends the decoding.
#pragma once
#include <cstdint>

#include "mcc/mcc.h"

// ---- decoder state ------------------------------------------------------------
enum COPROC_STATETYPE : uint8_t {
    COPROC_IDLE,
    COPROC_TIMED,
    COPROC_DATA,
    COPROC_SYSMSG,
    COPROC_SYSEX,
    COPROC_SPP_LSB,
    COPROC_SPP_MSB,
    COPROC_EXTMSG
};

constexpr int MSG_BUFFER_SIZE = 16;
using SMPTE_FID = uint8_t[4];  // hours, minutes, seconds, frames

// Data bytes after a status byte, indexed by (status AND 0x70) shr 4.
extern const uint8_t DATA_COUNTS[8];
constexpr uint8_t REC_END_MARK[2] = {0x00, 0xFC};  // timing byte 0, data end
constexpr uint16_t REC_RESERVE = 12;               // the end of the recording starts below this

// ---- the decoder (second-level handler, interrupts disabled) -------------------
// COPROC_SLIH itself is declared in mcc/mcc.h.
void REC_APPEND();

// ---- recording ------------------------------------------------------------------
// The caller's recording buffer and its size in bytes. (On this machine the
// address is one pointer rather than a segment and an offset.)
void REC_INIT(uint8_t* buffer, uint16_t size);
int16_t REC_BYTES();
int16_t REC_OVERFLOW();

// ---- event flag word readers -------------------------------------------------------
int16_t TRACK_EFW(uint16_t track);
int16_t CONDUCTOR_EFW();
int16_t CLOCK_EFW();
int16_t ACKN_EFW();
int16_t PLAYEND_EFW();
int16_t RECORDEND_EFW();
int16_t MEASUREND_EFW();
int16_t CUEPOINT_EFW();
int16_t REALTIME_EFW();
int16_t STRK_END_EFW();
void SPP_EFW(int16_t& flag, uint16_t& position);
void SMPTE_EFW(int16_t& flag, SMPTE_FID& frame);

// ---- MIDI clock and timer requests ---------------------------------------------------
constexpr int TRQ_SLOTS = 16;
constexpr int16_t TRQ_HANDLE_STEP = 7;  // handle = 7 times the slot index

void MCLK_INIT(uint16_t step);
void MCLK_START();
void MCLK_STOP();
int16_t MIDI_CLOCK();
void CLOCK_TIC();  // per clock-to-host tick, interrupts disabled

int16_t SET_TRQ(uint16_t& flag, uint16_t time);  // handle, or -1 when all slots are in use
void SET_TRQ_TIME(int16_t handle, uint16_t time);
void ADD_TRQ_TIME(int16_t handle, int16_t amount);
void END_TRQ(int16_t handle);
void CLEAR_EFW(uint16_t& flag);

// ---- inspection, for tests and diagnostics ---------------------------------------------
// Back to the state at program start: decoder idle, running status 2, every flag
// word 0, no recording buffer; the clock cleared and all request slots free.
// For the fuzzer, which runs many inputs in one process.
void COPROC_POWER_ON();
void TRQ_POWER_ON();
// A copy of the decoder's and recorder's state; reading it changes nothing.
struct COPROC_SNAPSHOT {
    COPROC_STATETYPE state;
    uint8_t msg_len;
    uint8_t data_left;
    uint8_t run_count;
    uint16_t rec_count;
    uint16_t rec_space;
    uint16_t rec_overflow_flag;
    uint16_t spp_value;
    uint32_t msg_dropped;  // messages not recorded (too long, no room, no buffer)
};
COPROC_SNAPSHOT COPROC_INSPECT();
// Remaining time and in-use bit of a slot (0..15).
struct TRQ_SNAPSHOT {
    bool active;
    uint16_t time;
};
TRQ_SNAPSHOT TRQ_INSPECT(int slot);
