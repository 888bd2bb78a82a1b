// The host side of LPT1: where printed bytes go (--lpt1).
#pragma once
#include <string>

#include "host/options.h"

namespace host {
// The default (LPT1.PRN in drive C:'s directory, appended), a file, a pipe to
// a command, or none. Returns false with a message when it cannot be set up.
bool setup_printer(const PrinterChoice& printer, std::string& error);
void close_printer();
}  // namespace host
