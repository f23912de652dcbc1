#!/usr/bin/env python3
"""minimize.py IN OUT: drops frames of the classic pcap file IN, one at a time, as long as the
analyser's marks still differ from tshark's somewhere, and writes what is left to OUT: usually a
handful of frames that show the rule in question."""
import os, struct, subprocess, sys
def read(path):
    b = open(path, 'rb').read()
    hdr, at, recs = b[:24], 24, []
    while at + 16 <= len(b):
        n = struct.unpack('<I', b[at + 8:at + 12])[0]
        recs.append(b[at:at + 16 + n]); at += 16 + n
    return hdr, recs
here = os.path.dirname(os.path.abspath(__file__))
marks = os.path.join(here, '..', '..', 'build', 'linux-release', 'vopa_frame_marks')
def verdicts(path):
    return subprocess.run([os.path.join(here, 'tshark-marks'), path], capture_output=True, text=True).stdout
def ours(path):
    return subprocess.run([marks, path], capture_output=True, text=True).stdout
def differs(hdr, recs, tmp):
    open(tmp, 'wb').write(hdr + b''.join(recs))
    return verdicts(tmp) != ours(tmp)
if len(sys.argv) != 3:
    sys.exit('usage: minimize.py IN OUT')
hdr, recs = read(sys.argv[1]); tmp = sys.argv[2]
if not differs(hdr, recs, tmp):
    sys.exit('the marks of IN do not differ')
changed = True
while changed:
    changed = False
    i = 0
    while i < len(recs):
        trial = recs[:i] + recs[i + 1:]
        if differs(hdr, trial, tmp): recs = trial; changed = True
        else: i += 1
open(tmp, 'wb').write(hdr + b''.join(recs))
print(len(recs), 'frames')
