/*
 * The four menu commands with empty bodies: each returns at once.
 */
#include "midi/midi.h"

void MIDIREADER() {}
void MIDICOMMAND() {}
void PROGRAMCHANGE() {}
void BULKDATA() {}
