// The commands that reach out to the operating system.
#pragma once

void OS();               // "OS Shell"
void DIRECTORYCHANGE();  // "Directory Change"
