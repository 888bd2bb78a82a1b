// What the user must be told that has no place on the 80 x 25 screen: losses the
// program cannot prevent (bytes dropped at the card's input queue, by the MIDI
// transport, bytes that cannot be framed, output that could not be sent) and a
// connection in trouble (a JACK server or peer that went away).
//
// Producers on any thread (the card, the transports) add counts and set the
// trouble text; the front end shows title() in the terminal's window title while
// the program runs, and the host prints exit_lines() on standard error after the
// terminal is restored. The screen itself stays exactly the program's. Every
// change wakes a sleeping machine (pc::wake()), so that the title tells it
// within a frame whatever the program is doing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "pc/card.h"

namespace host::notices {

enum class Loss : int {
    InputOverflow,     // MIDI IN bytes dropped because the card's input queue was full
    TransportDropped,  // MIDI IN or OUT bytes the transport lost (JACK dropped a cycle, a full buffer)
    Unframed,          // MIDI OUT bytes that could not be framed into messages (data with no status)
    NotSent,           // MIDI OUT bytes that could not be sent (the connection was gone)
    kCount
};

// Thread-safe and lock-free: counts n more bytes of a kind of loss.
void add_loss(Loss kind, uint64_t n);
uint64_t losses(Loss kind);

// Cycles of a MIDI connection in which bytes may have been lost without the
// program seeing which: its JACK client was late or missed a cycle while a
// transfer was under way, or the JACK server reported an xrun then.
enum class Late : int {
    OwnCycle,  // the program's own JACK callback ran late or missed a cycle
    Xrun,      // the JACK server reported an xrun
    kCount
};
void add_late(Late kind, uint64_t n);
uint64_t late(Late kind);

// Thread-safe: the state of the MIDI connection in words ("JACK server stopped"),
// or "" when it is well. The last trouble seen is remembered for exit_lines().
void set_trouble(const std::string& text);
std::string trouble();

// Changes whenever title() would; one atomic load, for a front end's paint.
uint64_t generation();
// The window title: "Zemprax" alone while all is well, otherwise with the
// trouble and the counts of loss.
std::string title();
// One line per kind of loss with its count, and one for a connection that was
// lost; empty when there is nothing to tell.
std::vector<std::string> exit_lines();
// The lines of exit_lines() that count bytes lost or cycles late (not the
// connection's state).
std::vector<std::string> loss_lines();

// Back to nothing to tell (tests).
void reset();

// The card's report of the bytes it loses (pc::CardOptions::report): counted
// here as the losses of their kind.
void card_loss(pc::CardLoss kind, uint64_t bytes);

}  // namespace host::notices
