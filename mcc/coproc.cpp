// MCC, coprocessor side: the intelligent-mode message decoder.
//
// COPROC_SLIH takes the card's bytes one at a time, with interrupts disabled (from
// the interrupt entry, or from the command wait for bytes ahead of an acknowledge).
// It raises the event flag words the main line polls through the readers below,
// keeps the last song position pointer and MIDI time code position, and appends
// every complete recordable message to the caller's recording buffer.
//
// Rules of this decoder where the card's stream or the caller's buffer would
// otherwise lead outside the memory it owns:
//
//  * MSG_BUFFER holds 16 bytes and is never written beyond them. A system
//    exclusive message longer than that (more than 13 data bytes between the
//    0xFF 0xF0 and the closing byte) stops being collected once the buffer is
//    full; its closing byte still ends it. Such a message is not recorded (a
//    recording with a cut-down message would look complete but hold wrong data),
//    and it is counted in the dropped-message count. The time code test still
//    looks at it, since the bytes it needs are among the first ten.
//  * An exclusive that matches the time code test (0x7F, any device, 0x01 0x01)
//    but closes before its four time bytes (fewer than 11 bytes with the closing
//    byte) is no full message: the places of the time bytes would hold its
//    closing byte or an earlier message's bytes. It is recorded as an ordinary
//    exclusive.
//  * A byte 0xF0..0xFF other than 0xF9 and 0xFC right after a timing byte has no
//    data bytes and is no message the card sends while recording. The two bytes
//    are dropped (counted), the decoder is back in COPROC_IDLE and RUN_COUNT keeps
//    its value, so running-status messages that follow are still read with the
//    count of their status.
//  * REC_APPEND copies a message only when the message and the end mark both fit
//    in what is left (MSG_LEN + 2 <= REC_SPACE), so the end mark always has room
//    behind the last message and nothing is written beyond the size given to
//    REC_INIT, whatever that size is (even below 12). A message that does not
//    fit is dropped (counted); the end mark is written at REC_COUNT when its two
//    bytes fit, and REC_OVERFLOW_FLAG is set, so the caller learns the recording
//    is full.
//  * After REC_OVERFLOW has read and cleared the flag, recording goes on under the
//    same rule: a message that fits is written over the end mark and a new end
//    mark follows it; the first one that does not fit sets the flag again.
//  * REC_INIT empties MSG_BUFFER but leaves the decoder where it is, so that it
//    stays in step with the card. A message it cuts in two is decoded to its end
//    (its flags are raised as usual) but not recorded, since its first bytes are
//    gone; the time code test is not made on it either.
//  * Before the first REC_INIT there is no recording buffer: complete messages
//    are dropped (counted), nothing is written and no flag is raised.
#include "mcc/coproc.h"

#include "pc/machine.h"

const uint8_t DATA_COUNTS[8] = {2, 2, 2, 2, 1, 1, 2, 0};

namespace {

// Decoder state.
COPROC_STATETYPE COPROC_STATE = COPROC_IDLE;
uint8_t MSG_BUFFER[MSG_BUFFER_SIZE];
uint8_t MSG_LEN = 0;
bool MSG_TRUNCATED = false;  // a byte of the current message found the buffer full
bool MSG_HEADLESS = false;   // the current message began before REC_INIT emptied MSG_BUFFER
uint8_t DATA_LEFT = 0;
uint8_t RUN_COUNT = 2;
uint8_t SPP_LSB = 0;
uint16_t SPP_VALUE = 0;
SMPTE_FID SMPTE_FRAME = {0, 0, 0, 0};

// Event flag words.
uint16_t TRACK_FLAG[8] = {};
uint16_t CONDUCTOR_FLAG = 0;
uint16_t CLOCK_COUNT = 0;
uint16_t ACKN_COUNT = 0;
uint16_t PLAYEND_FLAG = 0;
uint16_t RECORDEND_FLAG = 0;
uint16_t MEASUREND_FLAG = 0;
uint16_t SPP_FLAG = 0;
uint16_t SMPTE_FLAG = 0;
uint16_t CUEPOINT_FLAG = 0;
uint16_t REALTIME_CODE = 0;
uint16_t STRK_END_FLAG = 0;
uint16_t REC_OVERFLOW_FLAG = 0;

// Recording state.
uint8_t* REC_BUFFER = nullptr;  // none before the first REC_INIT
uint16_t REC_COUNT = 0;
uint16_t REC_SPACE = 0;
uint32_t MSG_DROPPED = 0;

void COLLECT(uint8_t byte) {
    if (MSG_LEN < MSG_BUFFER_SIZE) {
        MSG_BUFFER[MSG_LEN] = byte;
        MSG_LEN = static_cast<uint8_t>(MSG_LEN + 1);
    } else {
        MSG_TRUNCATED = true;
    }
}

void DROP_MESSAGE() { ++MSG_DROPPED; }

void IDLE_BYTE(uint8_t byte) {
    MSG_LEN = 0;
    MSG_TRUNCATED = false;
    MSG_HEADLESS = false;
    if (byte <= 0xEF) {
        COLLECT(byte);
        COPROC_STATE = COPROC_TIMED;
        return;
    }
    switch (byte) {
        case 0xF0:
        case 0xF1:
        case 0xF2:
        case 0xF3:
        case 0xF4:
        case 0xF5:
        case 0xF6:
        case 0xF7:
            TRACK_FLAG[byte & 7] = 1;
            break;
        case 0xF8:
            COLLECT(byte);
            REC_APPEND();
            break;
        case 0xF9:
            CONDUCTOR_FLAG = 1;
            break;
        case 0xFC:
            PLAYEND_FLAG = 1;
            break;
        case 0xFD:
            CLOCK_COUNT = static_cast<uint16_t>(CLOCK_COUNT + 1);
            CLOCK_TIC();
            break;
        case 0xFE:
            ACKN_COUNT = static_cast<uint16_t>(ACKN_COUNT + 1);
            break;
        case 0xFF:
            COLLECT(byte);
            COPROC_STATE = COPROC_SYSMSG;
            return;
        default:  // 0xFA, 0xFB
            break;
    }
    COPROC_STATE = COPROC_IDLE;
}

void TIMED_BYTE(uint8_t byte) {
    COLLECT(byte);
    if (byte <= 0x7F) {  // first data byte in running status
        DATA_LEFT = static_cast<uint8_t>(RUN_COUNT - 1);
        if (DATA_LEFT == 0) {
            REC_APPEND();
            COPROC_STATE = COPROC_IDLE;
        } else {
            COPROC_STATE = COPROC_DATA;
        }
    } else if (byte <= 0xEF) {  // channel status
        RUN_COUNT = DATA_LEFT = DATA_COUNTS[(byte & 0x70) >> 4];
        COPROC_STATE = COPROC_DATA;
    } else if (byte == 0xF9) {  // measure end
        MEASUREND_FLAG = 1;
        REC_APPEND();
        COPROC_STATE = COPROC_IDLE;
    } else if (byte == 0xFC) {  // data end
        RECORDEND_FLAG = 1;
        REC_APPEND();
        COPROC_STATE = COPROC_IDLE;
    } else {  // no data bytes and no message of the recording: dropped
        DROP_MESSAGE();
        COPROC_STATE = COPROC_IDLE;
    }
}

void DATA_BYTE(uint8_t byte) {
    COLLECT(byte);
    DATA_LEFT = static_cast<uint8_t>(DATA_LEFT - 1);
    if (DATA_LEFT == 0) {
        REC_APPEND();
        COPROC_STATE = COPROC_IDLE;
    } else {
        COPROC_STATE = COPROC_DATA;
    }
}

void SYSMSG_BYTE(uint8_t byte) {
    COLLECT(byte);
    switch (byte) {
        case 0xF0:
            COPROC_STATE = COPROC_SYSEX;
            return;
        case 0xF2:
            COPROC_STATE = COPROC_SPP_LSB;
            return;
        case 0xF3:
            DATA_LEFT = 1;
            COPROC_STATE = COPROC_DATA;
            return;
        case 0xFA:
        case 0xFB:
        case 0xFC:
            REALTIME_CODE = byte;
            break;
        case 0xFF:
            COPROC_STATE = COPROC_EXTMSG;
            return;
        default:  // the message is dropped
            break;
    }
    COPROC_STATE = COPROC_IDLE;
}

void SYSEX_BYTE(uint8_t byte) {
    COLLECT(byte);
    if (byte <= 0x7F) {
        COPROC_STATE = COPROC_SYSEX;
        return;
    }
    // The closing byte. A MIDI time code full message: 0xFF 0xF0 0x7F dev 0x01 0x01
    // hh mm ss ff and the closing byte, 11 bytes at least; a shorter one has no
    // four time bytes of its own and is recorded as an ordinary exclusive.
    if (MSG_HEADLESS) {
        DROP_MESSAGE();
    } else if (MSG_LEN >= 11 && MSG_BUFFER[2] == 0x7F && MSG_BUFFER[4] == 0x01 && MSG_BUFFER[5] == 0x01) {
        for (int i = 0; i < 4; ++i) SMPTE_FRAME[i] = MSG_BUFFER[6 + i];
        SMPTE_FLAG = 1;
    } else if (MSG_TRUNCATED) {
        DROP_MESSAGE();
    } else {
        REC_APPEND();
    }
    COPROC_STATE = COPROC_IDLE;
}

void SPP_LSB_BYTE(uint8_t byte) {
    SPP_LSB = byte & 0x7F;
    COPROC_STATE = COPROC_SPP_MSB;
}

void SPP_MSB_BYTE(uint8_t byte) {
    SPP_VALUE = static_cast<uint16_t>(byte * 128 + SPP_LSB);
    SPP_FLAG = 1;
    COPROC_STATE = COPROC_IDLE;
}

void EXTMSG_BYTE(uint8_t byte) {
    if (byte == 0x00)
        CUEPOINT_FLAG = 1;
    else if (byte == 0x01)
        STRK_END_FLAG = 1;
    COPROC_STATE = COPROC_IDLE;
}

// Read-and-clear of one flag word, with interrupts disabled around it.
int16_t TAKE(uint16_t& word) {
    pc::cli();
    uint16_t value = word;
    word = 0;
    pc::sti();
    return static_cast<int16_t>(value);
}

}  // namespace

void COPROC_SLIH(uint8_t byte) {
    switch (COPROC_STATE) {
        case COPROC_IDLE:
            IDLE_BYTE(byte);
            break;
        case COPROC_TIMED:
            TIMED_BYTE(byte);
            break;
        case COPROC_DATA:
            DATA_BYTE(byte);
            break;
        case COPROC_SYSMSG:
            SYSMSG_BYTE(byte);
            break;
        case COPROC_SYSEX:
            SYSEX_BYTE(byte);
            break;
        case COPROC_SPP_LSB:
            SPP_LSB_BYTE(byte);
            break;
        case COPROC_SPP_MSB:
            SPP_MSB_BYTE(byte);
            break;
        case COPROC_EXTMSG:
            EXTMSG_BYTE(byte);
            break;
    }
}

void REC_APPEND() {
    if (REC_OVERFLOW_FLAG != 0 || REC_BUFFER == nullptr || MSG_HEADLESS) {
        DROP_MESSAGE();
        return;
    }
    if (MSG_LEN + 2u > REC_SPACE) {  // the message and the end mark do not both fit
        DROP_MESSAGE();
        if (REC_SPACE >= 2) {
            REC_BUFFER[REC_COUNT] = REC_END_MARK[0];
            REC_BUFFER[REC_COUNT + 1] = REC_END_MARK[1];
        }
        REC_OVERFLOW_FLAG = 1;
        return;
    }
    for (int i = 0; i < MSG_LEN; ++i) REC_BUFFER[REC_COUNT + i] = MSG_BUFFER[i];
    REC_COUNT = static_cast<uint16_t>(REC_COUNT + MSG_LEN);
    REC_SPACE = static_cast<uint16_t>(REC_SPACE - MSG_LEN);
    if (REC_SPACE < REC_RESERVE) {
        REC_BUFFER[REC_COUNT] = REC_END_MARK[0];
        REC_BUFFER[REC_COUNT + 1] = REC_END_MARK[1];
        REC_OVERFLOW_FLAG = 1;
    }
}

void REC_INIT(uint8_t* buffer, uint16_t size) {
    pc::cli();
    REC_BUFFER = buffer;
    REC_SPACE = buffer ? size : 0;
    REC_COUNT = 0;
    MSG_LEN = 0;
    MSG_TRUNCATED = false;
    MSG_HEADLESS = COPROC_STATE != COPROC_IDLE;
    REC_OVERFLOW_FLAG = 0;
    ACKN_COUNT = 0;
    PLAYEND_FLAG = 0;
    RECORDEND_FLAG = 0;
    CONDUCTOR_FLAG = 0;
    MEASUREND_FLAG = 0;
    for (uint16_t& f : TRACK_FLAG) f = 0;
    pc::sti();
}

int16_t REC_BYTES() { return static_cast<int16_t>(REC_COUNT); }
int16_t REC_OVERFLOW() { return TAKE(REC_OVERFLOW_FLAG); }

int16_t TRACK_EFW(uint16_t track) {
    if (track > 7) return 0;  // no such track: nothing read, nothing cleared
    return TAKE(TRACK_FLAG[track]);
}
int16_t CONDUCTOR_EFW() { return TAKE(CONDUCTOR_FLAG); }
int16_t CLOCK_EFW() { return TAKE(CLOCK_COUNT); }
int16_t PLAYEND_EFW() { return TAKE(PLAYEND_FLAG); }
int16_t RECORDEND_EFW() { return TAKE(RECORDEND_FLAG); }
int16_t MEASUREND_EFW() { return TAKE(MEASUREND_FLAG); }
int16_t CUEPOINT_EFW() { return TAKE(CUEPOINT_FLAG); }
int16_t REALTIME_EFW() { return TAKE(REALTIME_CODE); }
int16_t STRK_END_EFW() { return TAKE(STRK_END_FLAG); }

int16_t ACKN_EFW() {
    pc::cli();
    uint16_t value = ACKN_COUNT;
    if (ACKN_COUNT != 0) ACKN_COUNT = static_cast<uint16_t>(ACKN_COUNT - 1);
    pc::sti();
    return static_cast<int16_t>(value);
}

void SPP_EFW(int16_t& flag, uint16_t& position) {
    pc::cli();
    uint16_t taken = SPP_FLAG;
    SPP_FLAG = 0;
    if (taken != 0) position = SPP_VALUE;
    pc::sti();
    flag = static_cast<int16_t>(taken);
}

void SMPTE_EFW(int16_t& flag, SMPTE_FID& frame) {
    pc::cli();
    uint16_t taken = SMPTE_FLAG;
    SMPTE_FLAG = 0;
    if (taken != 0) {
        for (int i = 0; i < 4; ++i) frame[i] = SMPTE_FRAME[i];
    }
    pc::sti();
    flag = static_cast<int16_t>(taken);
}

void COPROC_POWER_ON() {
    COPROC_STATE = COPROC_IDLE;
    MSG_LEN = 0;
    MSG_TRUNCATED = false;
    MSG_HEADLESS = false;
    DATA_LEFT = 0;
    RUN_COUNT = 2;
    SPP_LSB = 0;
    SPP_VALUE = 0;
    for (uint8_t& b : SMPTE_FRAME) b = 0;
    for (uint16_t& f : TRACK_FLAG) f = 0;
    CONDUCTOR_FLAG = CLOCK_COUNT = ACKN_COUNT = PLAYEND_FLAG = RECORDEND_FLAG = 0;
    MEASUREND_FLAG = SPP_FLAG = SMPTE_FLAG = CUEPOINT_FLAG = REALTIME_CODE = 0;
    STRK_END_FLAG = REC_OVERFLOW_FLAG = 0;
    REC_BUFFER = nullptr;
    REC_COUNT = REC_SPACE = 0;
    MSG_DROPPED = 0;
}

COPROC_SNAPSHOT COPROC_INSPECT() {
    COPROC_SNAPSHOT s{};
    s.state = COPROC_STATE;
    s.msg_len = MSG_LEN;
    s.data_left = DATA_LEFT;
    s.run_count = RUN_COUNT;
    s.rec_count = REC_COUNT;
    s.rec_space = REC_SPACE;
    s.rec_overflow_flag = REC_OVERFLOW_FLAG;
    s.spp_value = SPP_VALUE;
    s.msg_dropped = MSG_DROPPED;
    return s;
}
