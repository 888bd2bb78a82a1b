#!/usr/bin/python3
# Messages given in hex, one an argument ("90 3C 64"), as musicians' own
# tools put them on the wire or into a file:
#   every_kind.py rtmidi PORT HEX...  a python-rtmidi JACK output, connected
#                                     to the first port whose name contains
#                                     PORT, sends each message
#   every_kind.py mido PORT HEX...    the same through mido (its rtmidi
#                                     backend on JACK)
#   every_kind.py write FILE HEX...   mido writes a Standard MIDI File of
#                                     them, a tick apart, on one track
# A sender prints "ready" once connected and "sent N" when done.
import sys
import time


def messages(args):
    return [bytes.fromhex(a) for a in args]


def connect(names, pattern):
    for _ in range(400):
        ports = [i for i, name in enumerate(names()) if pattern in name]
        if ports:
            return ports[0]
        time.sleep(0.05)
    print("no port matching " + pattern, flush=True)
    sys.exit(1)


def main():
    how, where, wanted = sys.argv[1], sys.argv[2], messages(sys.argv[3:])
    if how == "write":
        import mido
        track = mido.MidiTrack()
        for m in wanted:
            if m[0] == 0xF0:
                track.append(mido.Message("sysex", data=list(m[1:-1]), time=1))
            else:
                track.append(mido.Message.from_bytes(list(m), time=1))
        track.append(mido.MetaMessage("end_of_track", time=1))
        f = mido.MidiFile(type=0)
        f.tracks.append(track)
        f.save(where)
        return
    if how == "rtmidi":
        import rtmidi
        out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, "pysend")
        out.open_port(connect(out.get_ports, where), "out")
        print("ready", flush=True)
        time.sleep(0.2)  # the connection made, before the first message
        for m in wanted:
            out.send_message(list(m))
            time.sleep(0.002)
    else:
        import mido
        backend = mido.Backend("mido.backends.rtmidi/UNIX_JACK")
        names = backend.get_output_names
        out = backend.open_output(names()[connect(names, where)])
        print("ready", flush=True)
        time.sleep(0.2)
        for m in wanted:
            if m[0] == 0xF0:
                out.send(mido.Message("sysex", data=list(m[1:-1])))
            else:
                out.send(mido.Message.from_bytes(list(m)))
            time.sleep(0.002)
    time.sleep(0.2)  # the last message leaves before the port closes
    print("sent %d" % len(wanted), flush=True)


main()
