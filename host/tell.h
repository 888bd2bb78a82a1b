// What the program tells the user on standard error: a line of its own, under
// the program's name, as command-line tools do.
#pragma once
#include <string>

namespace host {

// "zemprax: " and the text.
std::string told(const std::string& text);
// That line on standard error, flushed.
void tell(const std::string& text);

}  // namespace host
