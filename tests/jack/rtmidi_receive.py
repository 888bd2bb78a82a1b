#!/usr/bin/python3
# A python-rtmidi JACK receiver at its default settings (a queue of 1,024
# messages, polled with get_message()), as a user would write one; only
# System Exclusive, timing clock and active sensing are let through. It
# connects from the first JACK port whose name contains the argument, prints
# "ready", then each message it receives as hex on a line of its own.
import sys
import time

import rtmidi

midi_in = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, "pyrecv")
midi_in.ignore_types(sysex=False, timing=False, active_sense=False)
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
while True:
    message = midi_in.get_message()
    if message:
        print(" ".join("%02X" % b for b in message[0]), flush=True)
    else:
        time.sleep(0.001)
