#!/usr/bin/env python3
"""CPU of one whole run with busy game traffic, beside tcpdump, ping and mtr over the same window.

Needs root, iproute2, tcpdump, ping and mtr (Debian: mtr-tiny), and the program built:
    cmake --preset linux-release && cmake --build --preset linux-release
    sudo python3 bench/busy_run.py [--binary build/linux-release/vopa-network-test] [--rate 600]

Two network namespaces joined by a veth pair: A runs the program, B the game server stand-in,
which keeps two game connections busy both ways (random payloads of 40-400 bytes, --rate
messages a second each way on each). While the program runs its whole 120-second window and
packs its files, tcpdump (-s 1024, the program's capture filter, writing a file), ping (one echo
a second) and mtr (one round a second) run beside it in A on the same traffic. Each one's CPU
(user + system, children included) is reported; the program's with the three diagnostic tools
as quick stand-ins, so only its own work counts, for the whole run and until the window's end
(before it reads its captures back and packs them). Everything is removed on every way out.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, HERE)
import capture_bench  # noqa: E402  (its lab of two namespaces, and the capture filter)

GAME_PORT = 64717
FILTER = capture_bench.FILTER
NS_A, NS_B, VETH_A = capture_bench.NS_A, capture_bench.NS_B, capture_bench.VETH_A

# Both ends of a game connection: each side sends --rate messages a second of random bytes and
# reads whatever comes.
PEER = r"""
import os, random, socket, sys, threading, time
role, rate, seconds, kind = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
def message():
    n = random.randint(40, 400)
    # Encrypted payloads do not compress; a plain game protocol's small records mostly do.
    if kind == "random":
        return os.urandom(n)
    return (b"\x01\x00pos" + bytes([random.randint(0, 3)]) * 8 + b"state:ok;") * (n // 20 + 1)
def talk(c):
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    def read():
        try:
            while c.recv(65536):
                pass
        except OSError:
            pass
    threading.Thread(target=read, daemon=True).start()
    start, sent = time.monotonic(), 0
    try:
        while time.monotonic() - start < seconds:
            while sent < (time.monotonic() - start) * rate:
                c.sendall(message())
                sent += 1
            time.sleep(0.002)
    except OSError:
        pass  # the other side closed
if role == "server":
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("10.231.9.2", %d))
    s.listen(64)
    print("ready", flush=True)
    while True:
        c, _ = s.accept()
        c.settimeout(None)
        # The program's own probes close at once; a game client stays.
        threading.Thread(target=talk, args=(c,), daemon=True).start()
else:
    talk(socket.create_connection(("10.231.9.2", %d), 5))
""" % (GAME_PORT, GAME_PORT)


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def in_a(*args):
    return ["ip", "netns", "exec", NS_A] + list(args)


def lab_up():
    capture_bench.make_lab()
    for ns in (NS_A, NS_B):
        sh("ip", "-n", ns, "link", "set", "lo", "up")  # the descriptor stand-in's loopback
    # The game server is the default route's far end, as it is beyond the player's router.
    sh("ip", "-n", NS_A, "route", "add", "default", "via", "10.231.9.2")


def timed(cmd, **kw):
    """Starts cmd under /usr/bin/time, which reports its CPU (children included) to a file."""
    out = tempfile.NamedTemporaryFile(prefix="vopa-busy-time-", delete=False)
    out.close()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%U %S %M", "-o", out.name] + cmd,
                            stdin=subprocess.DEVNULL, **kw)
    return proc, out.name


def read_time(path):
    with open(path) as f:
        line = [l for l in f.read().split("\n") if l.strip()][-1]
    user, system, rss = line.split()[:3]
    os.remove(path)
    return float(user), float(system), int(rss)


def cpu_now(pid):
    """CPU seconds a process and its waited-for children have used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime, stime, cutime, cstime: fields 14-17 of the line, counted from the state (field 3).
    return sum(int(x) for x in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "linux-release",
                                                         "vopa-network-test"))
    parser.add_argument("--rate", type=float, default=600.0)
    parser.add_argument("--payload", choices=("random", "plain"), default="random")
    parser.add_argument("--keep", help="a folder to copy tcpdump's file and the archive into")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    for tool in ("ip", "tcpdump", "ping", "mtr"):
        if not shutil.which(tool):
            sys.exit("needs %s" % tool)
    if os.geteuid() != 0:
        sys.exit("needs root (network namespaces and capture)")
    tmp = tempfile.mkdtemp(prefix="vopa-busy-")
    procs = []
    try:
        lab_up()
        server = subprocess.Popen(["ip", "netns", "exec", NS_B, "python3", "-c", PEER, "server",
                                   str(args.rate), "200", args.payload], stdout=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL)
        procs.append(server)
        assert server.stdout.readline().strip() == b"ready"
        proxy = subprocess.Popen(in_a("python3", os.path.join(ROOT, "tests", "harness.py"),
                                      "serve", "IP:16:10.231.9.2:%d" % GAME_PORT),
                                 stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        procs.append(proxy)
        proxy_url = proxy.stdout.readline().decode().strip()
        for _ in range(2):
            procs.append(subprocess.Popen(in_a("python3", "-c", PEER, "client", str(args.rate),
                                               "200", args.payload), stdin=subprocess.DEVNULL))
        time.sleep(2)

        tools = os.path.join(tmp, "tools")
        os.makedirs(tools)
        for tool in ("nslookup", "ping", "traceroute"):
            with open(os.path.join(tools, tool), "w") as f:
                f.write("#!/bin/sh\necho stand-in %s\n" % tool)
            os.chmod(os.path.join(tools, tool), 0o755)
        temp = os.path.join(tmp, "temp")
        os.makedirs(temp)
        env = dict(os.environ, HTTP_PROXY=proxy_url, TMPDIR=temp,
                   PATH=tools + os.pathsep + os.environ.get("PATH", ""))
        for name in ("http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
            env.pop(name, None)

        started = time.monotonic()
        program, program_time = timed(in_a(binary), env=env, cwd=tmp,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        # The program itself is the child of /usr/bin/time (ip netns exec became it).
        pid = int(sh("pgrep", "-P", str(program.pid)).stdout.split()[0])
        # The others from the window's start (about 12 s in: descriptor, probes, the pause) for
        # the window's 120 s.
        time.sleep(11)
        window = 120
        side = {
            "tcpdump -s 1024 -w": timed(in_a("timeout", "-s", "INT", str(window), "tcpdump",
                                             "-i", VETH_A, "-s", "1024", "-w",
                                             os.path.join(tmp, "tcpdump.pcap"), FILTER),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            "ping -i 1": timed(in_a("timeout", "-s", "INT", str(window), "ping", "-n", "-i", "1",
                                    "10.231.9.2"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            "mtr -n -r -c %d" % window: timed(in_a("mtr", "-n", "-r", "-c", str(window),
                                                   "10.231.9.2"),
                                              stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL),
        }
        # The window ends where the program's capture file stops growing (the traffic goes on).
        samples = []
        while program.poll() is None:
            try:
                sizes = [os.path.getsize(f)
                         for f in glob.glob(os.path.join(temp, "*", "*_NET.db"))]
                samples.append((sum(sizes), cpu_now(pid)))
            except OSError:
                break
            time.sleep(0.2)
        in_window = next(cpu for size, cpu in samples if size == samples[-1][0])
        program.wait(300)
        for proc, _ in side.values():
            proc.wait(window + 60)
        elapsed = time.monotonic() - started
        rows = []
        others = 0.0
        for name, (proc, path) in side.items():
            user, system, rss = read_time(path)
            others += user + system
            rows.append((name, user, system, rss))
        user, system, rss = read_time(program_time)
        archives = [os.path.join(temp, f) for f in os.listdir(temp) if f.endswith(".zip")]
        print("Busy run: two game connections, %.0f messages/s each way on each, %s payloads; "
              "%.0f s in all" % (args.rate, args.payload, elapsed))
        capture = os.path.getsize(os.path.join(tmp, "tcpdump.pcap"))
        print("tcpdump's file %.1f MB; the program's archive %s" % (
            capture / 1e6, ", ".join("%.1f MB" % (os.path.getsize(a) / 1e6) for a in archives)))
        print()
        print("| process | user s | system s | CPU s | peak RSS MB |")
        print("|---|---|---|---|---|")
        print("| vopa-network-test (whole run) | %.2f | %.2f | %.2f | %.1f |"
              % (user, system, user + system, rss / 1024))
        print("| vopa-network-test, until the window's end | | | %.2f | |" % in_window)
        for name, u, s, r in rows:
            print("| %s | %.2f | %.2f | %.2f | %.1f |" % (name, u, s, u + s, r / 1024))
        print("| tcpdump + ping + mtr | | | %.2f | |" % others)
        print()
        print("whole run / (tcpdump + ping + mtr): %.2f; until the window's end: %.2f"
              % ((user + system) / others, in_window / others))
        if args.keep:
            for path in [os.path.join(tmp, "tcpdump.pcap")] + archives:
                shutil.copy(path, args.keep)
    finally:
        for p in procs:
            p.kill()
            p.wait()
        capture_bench.remove_lab()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
