#include "dos/doscmd.h"

void OS() {}
void DIRECTORYCHANGE() {}
