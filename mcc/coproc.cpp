#include "mcc/mcc.h"

void COPROC_SLIH(uint8_t byte) { (void)byte; }
