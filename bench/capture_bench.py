#!/usr/bin/env python3
"""Cost of the capture task next to tcpdump and dumpcap, on a veth pair between two namespaces.

Needs root, iproute2, tcpdump and dumpcap (Debian: tcpdump, wireshark-common), and the benchmark
program:
    cmake --preset linux-release
    cmake --build --preset linux-release --target vopa_capture_bench
    sudo python3 bench/capture_bench.py [--rates 2000,10000,40000,100000] [--seconds 5]
                                        [--bursts 5] [--idle 120]

For each rate, game-port frames are sent across the pair for the given time while the capture
task, `tcpdump -U -s 1024 -w` and `dumpcap -q -P -s 1024 -f FILTER -w` record the same interface
with the same filter, side by side. Reported: frames recorded against frames sent and CPU seconds
per 100,000 frames for each, counted from just before the traffic until a second after it (the
scheduler's exact counters, so the start and stop of each recorder stay out), and the task's CPU
per frame as a ratio of tcpdump's; the last column gives that ratio over each whole process. Then,
in as many runs as --bursts says, a burst after a rest: 3,000 frames/s for 10 s (the task rests),
then 300,000/s for 2 s, with the frames each recorded and the task's count of frames its library
dropped for want of buffer room. Then the three run idle without traffic, and their CPU time is
reported. Run it on a quiet machine: the figures
are CPU time, but a loaded machine changes how many frames each wake-up finds.
"""
import argparse
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BENCH = os.path.join(HERE, "..", "build", "linux-release", "vopa_capture_bench")
FILTER = "tcp port 64717 or tcp port 64017"
NS_A, NS_B = "vopa-bench-a-%d" % os.getpid(), "vopa-bench-b-%d" % os.getpid()
VETH_A, VETH_B = "vbA%d" % (os.getpid() % 100000), "vbB%d" % (os.getpid() % 100000)

# Sends TCP frames to port 64717 out of an interface, to a MAC address nobody has, so the other
# side neither answers nor keeps them, in phases of RATE:SECONDS each at a steady rate; prints
# how many were sent, and for each phase the rate it reached.
SENDER = r"""
import ctypes, socket, struct, sys, time
iface, size = sys.argv[1], int(sys.argv[2])
phases = [(int(r), float(t)) for r, t in (p.split(":") for p in sys.argv[3:])]
eth = bytes.fromhex("020000000099" "020000000001") + b"\x08\x00"
ip_len = size - 14
ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, ip_len, 0, 0, 64, 6, 0,
                 bytes([10, 231, 9, 1]), bytes([10, 231, 9, 2]))
tcp = struct.pack("!HHIIBBHHH", 40000, 64717, 1, 1, 0x50, 0x10, 65535, 0, 0)
frame = eth + ip + tcp + b"g" * (size - 14 - 20 - 20)
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((iface, 0))

# sendmmsg hands the kernel up to BATCH frames a call, so the sender reaches the burst's rate
# even on a busy machine.
class Iovec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("len", ctypes.c_size_t)]
class Msghdr(ctypes.Structure):
    _fields_ = [("name", ctypes.c_void_p), ("namelen", ctypes.c_uint32),
                ("iov", ctypes.POINTER(Iovec)), ("iovlen", ctypes.c_size_t),
                ("control", ctypes.c_void_p), ("controllen", ctypes.c_size_t),
                ("flags", ctypes.c_int)]
class Mmsghdr(ctypes.Structure):
    _fields_ = [("hdr", Msghdr), ("len", ctypes.c_uint)]
BATCH = 64
libc = ctypes.CDLL(None, use_errno=True)
data = ctypes.create_string_buffer(frame, len(frame))
iov = Iovec(ctypes.cast(data, ctypes.c_void_p), len(frame))
msgs = (Mmsghdr * BATCH)()
for m in msgs:
    m.hdr.iov, m.hdr.iovlen = ctypes.pointer(iov), 1
def send(n):
    r = libc.sendmmsg(s.fileno(), msgs, n, 0)
    if r < 0:
        raise OSError(ctypes.get_errno(), "sendmmsg")
    return r

sent, reached = 0, []
for rate, seconds in phases:
    start = time.perf_counter()
    total, done = int(rate * seconds), 0
    while done < total:
        due = min(total, int((time.perf_counter() - start) * rate) + 1)
        while done < due:
            done += send(min(BATCH, due - done))
        if done < total:
            time.sleep(0.0005)
    sent += done
    reached.append(done / (time.perf_counter() - start))
print(sent, *reached)
"""


def sh(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_lab():
    sh("ip", "netns", "add", NS_A)
    sh("ip", "netns", "add", NS_B)
    sh("ip", "link", "add", VETH_A, "netns", NS_A, "type", "veth", "peer", "name", VETH_B,
       "netns", NS_B)
    sh("ip", "-n", NS_A, "addr", "add", "10.231.9.1/24", "dev", VETH_A)
    sh("ip", "-n", NS_B, "addr", "add", "10.231.9.2/24", "dev", VETH_B)
    sh("ip", "-n", NS_A, "link", "set", VETH_A, "up")
    sh("ip", "-n", NS_B, "link", "set", VETH_B, "up")


def remove_lab():
    for ns in (NS_A, NS_B):
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


def count_records(path):
    with open(path, "rb") as f:
        data = f.read()
    n, at = 0, 24
    while at + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, at + 8)[0]
        if at + 16 + caplen > len(data):
            break
        n, at = n + 1, at + 16 + caplen
    return n


# The recorders, in the table's order: the name, and the command given the interface and the file.
RECORDERS = [
    ("task", lambda bench, iface, path: [bench, iface]),
    ("tcpdump", lambda bench, iface, path: ["tcpdump", "-U", "-s", "1024", "-i", iface, "-w",
                                           path, FILTER]),
    ("dumpcap", lambda bench, iface, path: ["dumpcap", "-q", "-P", "-s", "1024", "-i", iface,
                                           "-f", FILTER, "-w", path]),
]


def output_of(name, folder):
    if name == "task":
        return os.path.join(folder, "QV_GAME-%s_NET.db" % VETH_A)
    return os.path.join(folder, name + ".pcap")


def start_recorders(bench, folder):
    procs = []
    for name, command in RECORDERS:
        procs.append(subprocess.Popen(
            ["ip", "netns", "exec", NS_A] + command(bench, VETH_A, output_of(name, folder)),
            cwd=folder, stdout=subprocess.PIPE if name == "task" else subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, text=True))
    time.sleep(2)  # all have opened the interface and installed the filter by then
    return procs


def cpu_now(proc):
    """CPU seconds the process has used so far, exact, from the scheduler's counters."""
    total = 0
    for task in os.listdir("/proc/%d/task" % proc.pid):
        with open("/proc/%d/task/%s/schedstat" % (proc.pid, task)) as f:
            total += int(f.read().split()[0])
    return total / 1e9


def stop(proc):
    """Ends the recorder; its CPU seconds, and what the task printed (its library's counters)."""
    proc.send_signal(signal.SIGINT)
    said = proc.stdout.read().strip() if proc.stdout else ""
    _, status, usage = os.wait4(proc.pid, 0)
    return usage.ru_utime + usage.ru_stime, said


def record(bench, size, phases):
    """Sends the phases' traffic while the three record it. Returns the frames sent, the rate the
    sender reached in each phase, and for each recorder: frames recorded, CPU seconds from just
    before the traffic until a second after it, CPU seconds of the whole process, and what the
    task printed (its library's counters)."""
    with tempfile.TemporaryDirectory(prefix="vopa-bench-") as folder:
        procs = start_recorders(bench, folder)
        before = [cpu_now(p) for p in procs]
        out = subprocess.run(["ip", "netns", "exec", NS_A, sys.executable, "-c", SENDER, VETH_A,
                              str(size)] + ["%d:%g" % phase for phase in phases],
                             check=True, capture_output=True, text=True).stdout.split()
        time.sleep(1)
        during = [cpu_now(p) - b for p, b in zip(procs, before)]
        results = []
        for (name, _), proc, cpu in zip(RECORDERS, procs, during):
            used, said = stop(proc)
            results.append((count_records(output_of(name, folder)), cpu, used, said))
        return int(out[0]), [float(r) for r in out[1:]], results


def losses(sent, results):
    """The recorders that lost frames, the task with its library's counters."""
    lost = []
    for (name, _), (recorded, _, _, said) in zip(RECORDERS, results):
        if recorded < sent:
            lost.append("%s lost %d" % (name, sent - recorded) +
                        (" (library: %s)" % said if said else ""))
    return lost


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=DEFAULT_BENCH)
    parser.add_argument("--rates", default="2000,10000,40000,100000")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--size", type=int, default=200, help="frame size in bytes")
    parser.add_argument("--bursts", type=int, default=5,
                        help="runs of the burst after a rest (0: none)")
    parser.add_argument("--idle", type=float, default=120)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root (network namespaces and capture)")
    bench = os.path.abspath(args.bench)
    if not os.path.exists(bench):
        sys.exit("build the benchmark program first: %s" % bench)
    make_lab()
    try:
        print("| rate/s | sent | task recorded | task CPU | tcpdump recorded | tcpdump CPU"
              " | dumpcap recorded | dumpcap CPU | task/tcpdump | whole process |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for rate in [int(r) for r in args.rates.split(",")]:
            sent, reached, results = record(bench, args.size, [(rate, args.seconds)])
            cells, per_frame, whole = [], [], []
            for recorded, cpu, used, _ in results:
                per_frame.append(cpu / max(recorded, 1) * 1e5)
                whole.append(used / (max(recorded, 1) / 1e5))
                cells += ["{:,}".format(recorded), "%.3f" % per_frame[-1]]
            print("| %s | %s | %s | %.2f | %.2f |" % (
                "{:,}".format(rate), "{:,}".format(sent), " | ".join(cells),
                per_frame[0] / per_frame[1], whole[0] / whole[1]), flush=True)
            lost = losses(sent, results)
            if lost:
                print("  (%s)" % "; ".join(lost))
            if reached[0] < 0.95 * rate:
                print("  (the sender reached only %.0f frames/s)" % reached[0])
        if args.bursts > 0:
            # A game's traffic comes in bursts: a quiet stretch long enough for the task to rest,
            # then far more than its rests are made for.
            print()
            print("| burst run | sent | task recorded | task dropped by buffer | tcpdump recorded"
                  " | dumpcap recorded | burst rate reached |")
            print("|---|---|---|---|---|---|---|")
        for run in range(1, args.bursts + 1):
            sent, reached, results = record(bench, args.size, [(3000, 10), (300000, 2)])
            said = results[0][3].split()
            dropped = said[said.index("dropped_by_buffer") + 1] if "dropped_by_buffer" in said \
                else "?"
            print("| %d | %s | %s | %s | %s | %s | %s |" % (
                run, "{:,}".format(sent), "{:,}".format(results[0][0]), dropped,
                "{:,}".format(results[1][0]), "{:,}".format(results[2][0]),
                "{:,.0f}/s".format(reached[1])), flush=True)
        if args.idle > 0:
            with tempfile.TemporaryDirectory(prefix="vopa-bench-") as folder:
                procs = start_recorders(bench, folder)
                time.sleep(args.idle)
                idle = ["%s %.3f CPU s" % (name, stop(proc)[0])
                        for (name, _), proc in zip(RECORDERS, procs)]
                print("idle %.0f s: %s" % (args.idle + 2, ", ".join(idle)))
    finally:
        remove_lab()


if __name__ == "__main__":
    main()
