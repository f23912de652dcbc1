"""A jittery stretch of cable for the namespace labs, where the kernel has no netem: a forwarder
between two TAP devices that holds every frame from the first to the second for a delay drawn
anew for each frame, uniform between MEAN - SPREAD and MEAN + SPREAD milliseconds, and passes the
other way at once.

Each TAP device is bridged with one end of a link in a namespace of its own, so the delay is
layer 2: no router answers for it and no hop counts it. Frames leave in the order they came, as on
a real link whose delay varies with its queue: a frame drawn a shorter delay than the one before it
waits for that one to go first. (Reordering would have the game's connection read its own
out-of-order segments as loss, which is not what this stretch of cable stands for.)

  python3 delay_line.py TAP_IN TAP_OUT MEAN_MS SPREAD_MS

It prints "ready" once both devices are open and then forwards until it is killed.
"""
import collections
import fcntl
import os
import random
import select
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000


def open_tap(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TAP | IFF_NO_PI))
    return fd


def main():
    tap_in, tap_out = open_tap(sys.argv[1]), open_tap(sys.argv[2])
    mean, spread = float(sys.argv[3]) / 1000, float(sys.argv[4]) / 1000
    held = collections.deque()  # (when it leaves, frame), in the order the frames came
    last_due = 0.0
    print("ready", flush=True)
    while True:
        wait = max(0.0, held[0][0] - time.monotonic()) if held else None
        readable, _, _ = select.select([tap_in, tap_out], [], [], wait)
        now = time.monotonic()
        if tap_in in readable:
            frame = os.read(tap_in, 65536)
            last_due = max(now + random.uniform(mean - spread, mean + spread), last_due)
            held.append((last_due, frame))
        if tap_out in readable:
            os.write(tap_in, os.read(tap_out, 65536))
        while held and held[0][0] <= time.monotonic():
            os.write(tap_out, held.popleft()[1])


if __name__ == "__main__":
    main()
