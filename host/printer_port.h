// The host side of LPT1: where printed bytes go (--lpt1).
#pragma once
#include <string>

namespace host {
// where: "" (default: LPT1.PRN in drive C:'s directory, appended), "file:PATH",
// "pipe:COMMAND" or "none". Returns false with a message when it cannot be set up.
bool setup_printer(const std::string& where, std::string& error);
void close_printer();
}  // namespace host
