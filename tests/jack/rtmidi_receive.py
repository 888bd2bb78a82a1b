#!/usr/bin/python3
# A python-rtmidi JACK receiver at its default settings (a queue of 1,024
# messages, polled with get_message()), as a user would write one; only
# System Exclusive, timing clock and active sensing are let through. It
# connects from the first JACK port whose name contains the first argument
# (or, with "-", opens a port of its own, pyrecv:in, for a sender to connect
# to), prints "ready", then each message it receives as hex on a line of its
# own.
# With a second argument N it closes its port as soon as N bytes have come,
# as a script that has what it asked for does, prints "left N" and ends.
import sys
import time

import rtmidi

leave_after = int(sys.argv[2]) if len(sys.argv) > 2 else 0
midi_in = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, "pyrecv")
midi_in.ignore_types(sysex=False, timing=False, active_sense=False)
if sys.argv[1] == "-":
    midi_in.open_virtual_port("in")
else:
    for _ in range(200):
        ports = [i for i, name in enumerate(midi_in.get_ports()) if sys.argv[1] in name]
        if ports:
            break
        time.sleep(0.05)
    else:
        print("no port matching " + sys.argv[1], flush=True)
        sys.exit(1)
    midi_in.open_port(ports[0], "in")
print("ready", flush=True)
got = 0
while True:
    message = midi_in.get_message()
    if message:
        print(" ".join("%02X" % b for b in message[0]), flush=True)
        got += len(message[0])
        if leave_after and got >= leave_after:
            midi_in.close_port()
            print("left %d" % got, flush=True)
            sys.exit(0)
    else:
        time.sleep(0.001)
