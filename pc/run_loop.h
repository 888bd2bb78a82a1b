// How the machine spends the time the program gives it: the run loop.
//
// The 1990 program polls without pause, as DOS programs did: the capture
// tests the keyboard in a tight loop, a dump waits on the card's status port.
// What the machine does at those points is the run loop's to decide: when to
// read the clock and run due events (pc/events.h), when to take typed keys and
// paint the screen, and when the program has nothing to do and the machine
// may sleep. The host installs its own (host/run_loop.h: one scheduler for the
// front end's pump and paint and every wait); without one, the machine's own
// runs due events and sleeps on wake() alone (tests of the machine itself).
//
// Everything here runs on the program's own thread. The BIOS and CRT meaning
// of each call stays with the console (pc/console.h): a keyboard test is
// still a keyboard test, a delay still lasts its milliseconds.
#pragma once
#include <cstdint>

namespace pc {

// Which keyboard test found no key: the program's own (Crt's keypressed),
// where a user who waits for the program types the next key; or the BIOS
// status test alone (a flush of the keyboard buffer), which takes only what
// was typed already.
enum class KeyTest { Program, BiosStatus };

class RunLoop {
public:
    virtual ~RunLoop() = default;
    // A keyboard test found no key waiting (called on every such test, so
    // cheap while the program is at work). When the program has been doing
    // nothing for a short spin (no interrupt, no port write, no file work, the
    // screen as last shown) the loop sleeps until a wake, typed input or the
    // next due event.
    virtual void no_key_waiting(KeyTest test) = 0;
    // The program waits for a key (int 16h, AH=00h): the screen is shown as it
    // is, then the loop sleeps until a key, a wake or the next due event.
    virtual void wait_for_key() = 0;
    // The program waits for an event (wait_for_event()): as for a key, at most
    // until `until`.
    virtual void wait_for_event(int64_t until) = 0;
    // A pause of the machine's own (a delay, a card waiting for room, output
    // draining): sleeps until `until`, a wake or the next due event, whichever
    // comes first, and runs what is due. Typed keys are not taken here; the
    // screen is painted as it may be.
    virtual void sleep(int64_t until) = 0;
};

// The run loop in use (the machine's own when none is installed).
RunLoop& run_loop();
// nullptr puts the machine's own back.
void set_run_loop(RunLoop* loop);

}  // namespace pc
