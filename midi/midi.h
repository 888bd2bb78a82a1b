// The MIDI commands of the General Midi menu.
#pragma once

void MIDIREADER();     // "Midi Reader/Saver"
void MIDICOMMAND();    // "System Exclusive"
void PROGRAMCHANGE();  // "Program Change"
void BULKDATA();       // "Bulk Data Dump"
