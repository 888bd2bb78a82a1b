// The MIDI commands of the General Midi menu.
#pragma once
#include <cstdint>

void MIDIREADER();     // "Midi Reader/Saver"
void MIDICOMMAND();    // "System Exclusive"
void PROGRAMCHANGE();  // "Program Change"
void BULKDATA();       // "Bulk Data Dump"

// The ten bytes of the System Exclusive message that MIDICOMMAND sends. They are
// set to F0 06 05 30 00 00 00 00 00 F7 at the start of every run of the editor.
extern uint8_t SYSX1BYTE, SYSX2BYTE, SYSX3BYTE, SYSX4BYTE, SYSX5BYTE, SYSX6BYTE, SYSX7BYTE, SYSX8BYTE, SYSX9BYTE,
    SYSX10BYTE;

// The ten-byte message editor. Ends with KEY = CARRIAGERETURN when the user
// confirmed the message and KEY = ESCAPEKEY when the user gave up.
void GETSYSEXMESSAGE(uint8_t& B1, uint8_t& B2, uint8_t& B3, uint8_t& B4, uint8_t& B5, uint8_t& B6, uint8_t& B7,
                     uint8_t& B8, uint8_t& B9, uint8_t& B10);
