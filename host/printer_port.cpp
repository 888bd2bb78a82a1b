#include "host/printer_port.h"

namespace host {
bool setup_printer(const std::string& where, std::string& error) { (void)where; (void)error; return true; }
void close_printer() {}
}  // namespace host
