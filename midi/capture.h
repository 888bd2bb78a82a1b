// The three stages of a capture into a HEX text file, shared by the Midi
// Reader/Saver and the System Exclusive command.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "pc/shortstring.h"

enum CAPTUREKIND : uint8_t {
    READERCAPTURE,  // Midi Reader/Saver
    SYSEXCAPTURE,   // System Exclusive: sends a message first, answers are captured
};

// The file name of the current run (without "C:\" and ".HEX").
extern ShortString CAPTURENAME;
ShortString CAPTUREPATH();  // "C:\" + CAPTURENAME + ".HEX"

// Stage 1: settles the name and opens the file for appending. False when the
// command is to return to the menu.
bool CAPTUREFILEDIALOG(CAPTUREKIND kind);
// Stage 2: UART mode, receive/show/write until a key (or until the file cannot
// be written any more), then the card and the driver back to rest and the file
// closed. For SYSEXCAPTURE the message bytes are sent right after UART mode.
void CAPTURESTAGE(CAPTUREKIND kind, const uint8_t* message, int message_count);
// Stage 3: the offer to show the file in the HEX viewer.
void CAPTUREVIEWOFFER(CAPTUREKIND kind);

// Small helpers of the MIDI commands.
void CLEARROW(uint8_t y);  // cursor to column 1 of row y, clear to the end
void COUNTINGPAUSE();      // an empty loop of 10000 passes
ShortString JOIN(std::initializer_list<std::string_view> parts);
