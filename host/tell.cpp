/*
 * Puts the program's name before messages and prints them on standard error.
 */
#include "host/tell.h"

#include <iostream>

namespace host {

std::string told(const std::string& text) { return "zemprax: " + text; }

void tell(const std::string& text) { std::cerr << told(text) << std::endl; }

}  // namespace host
