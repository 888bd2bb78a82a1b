// The host's run loop: the one place that decides how the machine spends its
// time (pc/run_loop.h). While the program is at work it reads the clock now
// and then at the keyboard tests, runs the machine's due events, takes typed
// keys and paints (the front end caps its paints at about sixty a second, and
// paints a change after a quiet frame at once). When a keyboard test finds
// that the program has done nothing for a short spin (no interrupt, no port
// write, no file or printer work, the screen as last shown), the machine
// sleeps until a wake (a transport's byte or room), typed input, a paint that
// is owed or the next due event. Every other wait of the machine (a key
// wait, a delay, a card waiting for its transport) sleeps here too.
#pragma once

namespace host {

// Makes the host's run loop the machine's (once; the front end in use is
// asked at each call, so a front end installed later is used).
void install_run_loop();

}  // namespace host
