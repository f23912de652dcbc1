#!/usr/bin/env python3
"""Cost of the capture task next to tcpdump and dumpcap, on a veth pair between two namespaces.

Needs root, iproute2, tcpdump and dumpcap (Debian: tcpdump, wireshark-common), and the benchmark
program:
    cmake --preset linux-release
    cmake --build --preset linux-release --target vopa_capture_bench
    sudo python3 bench/capture_bench.py [--rates 2000,10000,40000,100000] [--seconds 5] [--idle 120]

For each rate, game-port frames are sent across the pair for the given time while the capture
task, `tcpdump -U -s 1024 -w` and `dumpcap -q -P -s 1024 -f FILTER -w` record the same interface
with the same filter, side by side. Reported: frames recorded against frames sent and CPU seconds
per 100,000 frames for each, counted from just before the traffic until a second after it (the
scheduler's exact counters, so the start and stop of each recorder stay out), and the task's CPU
per frame as a ratio of tcpdump's; the last column gives that ratio over each whole process. Then the three
run idle without traffic, and their CPU time is reported. Run it on a quiet machine: the figures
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

# Sends TCP frames to port 64717 at a steady rate out of an interface, to a MAC address nobody
# has, so the other side neither answers nor keeps them; prints how many were sent.
SENDER = r"""
import socket, struct, sys, time
iface, rate, seconds, size = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
eth = bytes.fromhex("020000000099" "020000000001") + b"\x08\x00"
ip_len = size - 14
ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, ip_len, 0, 0, 64, 6, 0,
                 bytes([10, 231, 9, 1]), bytes([10, 231, 9, 2]))
tcp = struct.pack("!HHIIBBHHH", 40000, 64717, 1, 1, 0x50, 0x10, 65535, 0, 0)
frame = eth + ip + tcp + b"g" * (size - 14 - 20 - 20)
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((iface, 0))
sent = 0
start = time.perf_counter()
total = int(rate * seconds)
while sent < total:
    due = min(total, int((time.perf_counter() - start) * rate) + 1)
    while sent < due:
        s.send(frame)
        sent += 1
    if sent < total:
        time.sleep(0.0005)
print(sent, time.perf_counter() - start)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=DEFAULT_BENCH)
    parser.add_argument("--rates", default="2000,10000,40000,100000")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--size", type=int, default=200, help="frame size in bytes")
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
            with tempfile.TemporaryDirectory(prefix="vopa-bench-") as folder:
                procs = start_recorders(bench, folder)
                before = [cpu_now(p) for p in procs]
                out = subprocess.run(["ip", "netns", "exec", NS_A, sys.executable, "-c", SENDER,
                                      VETH_A, str(rate), str(args.seconds), str(args.size)],
                                     check=True, capture_output=True, text=True).stdout.split()
                sent, took = int(out[0]), float(out[1])
                time.sleep(1)
                during = [cpu_now(p) - b for p, b in zip(procs, before)]
                cells, per_frame, whole, lost = [], [], [], []
                for (name, _), proc, cpu in zip(RECORDERS, procs, during):
                    used, said = stop(proc)
                    whole.append(used)
                    recorded = count_records(output_of(name, folder))
                    if recorded < sent:
                        lost.append("%s lost %d" % (name, sent - recorded) +
                                    (" (library: %s)" % said if said else ""))
                    per_frame.append(cpu / max(recorded, 1) * 1e5)
                    whole[-1] /= max(recorded, 1) / 1e5
                    cells += ["{:,}".format(recorded), "%.3f" % per_frame[-1]]
                print("| %s | %s | %s | %.2f | %.2f |" % (
                    "{:,}".format(rate), "{:,}".format(sent), " | ".join(cells),
                    per_frame[0] / per_frame[1], whole[0] / whole[1]), flush=True)
                if lost:
                    print("  (%s)" % "; ".join(lost))
                if sent / took < 0.95 * rate:
                    print("  (the sender reached only %.0f frames/s)" % (sent / took))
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
