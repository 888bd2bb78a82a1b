// The main program: start-up, the menus, and the way out. Returns the exit code.
#pragma once
int ZEMPRAX();
