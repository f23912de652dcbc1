"""Capture by the real binary, as root, inside network namespaces the test makes and removes.

Namespace A runs the program and its descriptor stand-in; a veth pair joins it to namespace B,
where a listener holds the game port. A second veth pair carries no game traffic at all.
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import time
import unittest

import harness

GAME_PORT = 64717

# Sends TCP frames to the game port out of an interface, steadily for a while, to a MAC address
# nobody has, so the other side neither answers nor keeps them.
FLOOD = r"""
import socket, struct, sys, time
iface, rate, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 186, 0, 0, 64, 6, 0, bytes([10, 231, 0, 1]),
                 bytes([10, 231, 0, 2]))
tcp = struct.pack("!HHIIBBHHH", 40000, %d, 1, 1, 0x50, 0x10, 65535, 0, 0)
frame = bytes.fromhex("020000000099020000000001") + b"\x08\x00" + ip + tcp + b"g" * 146
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((iface, 0))
start, sent = time.monotonic(), 0
while time.monotonic() - start < seconds:
    while sent < (time.monotonic() - start) * rate:
        s.send(frame)
        sent += 1
    time.sleep(0.001)
""" % GAME_PORT


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def whole_records(data):
    """The records of a capture file that are whole, and how many bytes follow them."""
    records, pos = [], 24
    while pos + 16 <= len(data):
        caplen = struct.unpack("<I", data[pos + 8:pos + 12])[0]
        if pos + 16 + caplen > len(data):
            break
        records.append(data[pos + 16:pos + 16 + caplen])
        pos += 16 + caplen
    return records, len(data) - pos


def read_pcap(path):
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack("<IHHiIII", data[:24])
    records, pos = [], 24
    while pos < len(data):
        sec, usec, caplen, length = struct.unpack("<IIII", data[pos:pos + 16])
        records.append((sec, usec, caplen, length, data[pos + 16:pos + 16 + caplen]))
        pos += 16 + caplen
    return header, records


@harness.posix_only("network namespaces are a Linux test; Wine's wpcap has its own test")
@unittest.skipUnless(harness.is_root(), "capture and network namespaces need root")
@unittest.skipUnless(shutil.which("ip") and shutil.which("tshark"), "needs iproute2 and tshark")
class Capture(harness.RunTest):
    def setUp(self):
        super().setUp()
        tag = str(os.getpid())
        self.ns_a, self.ns_b = "vopa-a-" + tag, "vopa-b-" + tag
        self.addCleanup(self._remove_namespaces)
        sh("ip", "netns", "add", self.ns_a)
        sh("ip", "netns", "add", self.ns_b)
        for (a, b, net) in (("vga" + tag, "vgb" + tag, "10.231.0"), ("vqa" + tag, "vqb" + tag, "10.232.0")):
            a, b = a[:15], b[:15]
            sh("ip", "link", "add", a, "netns", self.ns_a, "type", "veth", "peer", "name", b,
               "netns", self.ns_b)
            sh("ip", "-n", self.ns_a, "addr", "add", net + ".1/30", "dev", a)
            sh("ip", "-n", self.ns_b, "addr", "add", net + ".2/30", "dev", b)
            sh("ip", "-n", self.ns_a, "link", "set", a, "up")
            sh("ip", "-n", self.ns_b, "link", "set", b, "up")
        self.game_if, self.quiet_if = ("vga" + tag)[:15], ("vqa" + tag)[:15]
        for ns in (self.ns_a, self.ns_b):
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        # The game server stand-in in B, the descriptor stand-in in A.
        self.listener = subprocess.Popen(
            ["ip", "netns", "exec", self.ns_b, "python3", "-c",
             "import socket\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
             "s.bind(('10.231.0.2',%d))\ns.listen(16)\nprint('ready',flush=True)\n"
             "while True:\n c,_=s.accept()\n c.recv(65536)\n c.close()\n" % GAME_PORT],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self._stop, self.listener)
        self.assertEqual(self.listener.stdout.readline().strip(), b"ready")
        self.proxy_proc = subprocess.Popen(
            ["ip", "netns", "exec", self.ns_a, "python3", os.path.abspath(harness.__file__),
             "serve", "IP:16:10.231.0.2:%d" % GAME_PORT],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self._stop, self.proxy_proc)

        class Proxy:
            url = self.proxy_proc.stdout.readline().decode().strip()
        self.proxy = Proxy()

    def _stop(self, proc):
        proc.kill()
        proc.wait()

    def _remove_namespaces(self):
        for ns in (self.ns_a, self.ns_b):
            sh("ip", "netns", "delete", ns, check=False)

    def send_game_traffic(self):
        # From A to B across the veth pair: a connection to the game port with a payload that is
        # longer than the snapshot length, so one frame is cut.
        script = ("import socket\nc=socket.create_connection(('10.231.0.2',%d),5)\n"
                  "c.sendall(b'hello game'+b'x'*1400)\nc.close()\n" % GAME_PORT)
        sh("ip", "netns", "exec", self.ns_a, "python3", "-c", script)

    def test_game_traffic_is_recorded_and_quiet_interfaces_leave_no_file(self):
        result = self.run_tool(self.proxy, interrupt_after="stand-in traceroute",
                               wrap=("ip", "netns", "exec", self.ns_a),
                               before_interrupt=self.send_game_traffic)
        self.assertEqual(result.status, 0, result.text())
        files = sorted(f for f in os.listdir(self.work) if f.endswith("NET.db"))
        # Only the interface with game traffic keeps a file; lo is never captured.
        self.assertEqual(files, ["QV_GAME-%s_NET.db" % self.game_if], result.text())
        path = os.path.join(self.work, files[0])

        header, records = read_pcap(path)
        self.assertEqual(header, (0xA1B2C3D4, 2, 4, 0, 0, 1024, 1))
        self.assertGreaterEqual(len(records), 3)  # at least the handshake
        self.assertTrue(any(b"hello game" in r[4] for r in records))
        for sec, usec, caplen, length, _ in records:
            self.assertLess(usec, 1000000)
            self.assertLessEqual(caplen, 1024)
            self.assertLessEqual(caplen, length)
        self.assertTrue(any(r[2] == 1024 and r[3] > 1024 for r in records), "a cut frame")

        # tshark reads the same frames: every one on the game port.
        fields = sh("tshark", "-r", path, "-T", "fields", "-e", "frame.len", "-e",
                    "frame.cap_len", "-e", "tcp.port").stdout.decode().split("\n")
        fields = [f.split("\t") for f in fields if f]
        self.assertEqual(len(fields), len(records))
        for (length, caplen, ports), record in zip(fields, records):
            self.assertEqual((int(length), int(caplen)), (record[3], record[2]))
            self.assertIn(str(GAME_PORT), ports.split(","))

        # The summary reads the file back: the game's connection apart from the run's own
        # handshakes, whose frames are counted on their own.
        with open(os.path.join(self.work, "summary.json"), encoding="utf-8") as f:
            summary = json.load(f)
        game = summary["connections"]["game"]
        self.assertEqual(len(game), 1, game)
        self.assertEqual(game[0]["server"], "10.231.0.2:%d" % GAME_PORT)
        self.assertGreaterEqual(game[0]["bytes"]["client"], 1410)
        own = summary["connections"]["own_probes"]
        cap = [c for c in summary["capture"]["interfaces"] if c["interface"] == self.game_if][0]
        self.assertEqual(cap["game_frames"] + cap["own_probe_frames"], cap["frames"])
        self.assertEqual(cap["own_probe_frames"], own["frames"])
        self.assertIn("Frames recorded: ", result.text())
        self.assertIn("(game %d, this test's own %d)" % (cap["game_frames"], own["frames"]),
                      result.text())
        self.assertRegex(result.text(),
                         r"Game connection 10\.231\.0\.2:%d: \d+(\.\d)?%% lost to the server, "
                         r"\d+(\.\d)?%% lost from it" % GAME_PORT)

    def test_the_stop_works_without_any_traffic(self):
        # A game port that refuses: its probe is over before the window, and no address is left
        # for the handshake series, so nothing at all crosses the pair while the tasks capture.
        self._stop(self.listener)
        result = self.run_tool(self.proxy, interrupt_after="stand-in traceroute",
                               wrap=("ip", "netns", "exec", self.ns_a))
        self.assertEqual(result.status, 0, result.text())
        self.assertEqual([f for f in os.listdir(self.work) if f.endswith("NET.db")], [])
        self.assertIn("Port %d seems closed: [10.231.0.2:%d]\n" % (GAME_PORT, GAME_PORT),
                      result.log())

    def program_pid(self):
        """The program's process in namespace A (the stand-ins there are Python)."""
        binary = os.path.realpath(harness.BINARY)
        pids = sh("ip", "netns", "pids", self.ns_a).stdout.decode().split()
        for pid in pids:
            try:
                if os.path.realpath("/proc/%s/exe" % pid) == binary:
                    return int(pid)
            except OSError:
                continue
        return None

    def test_a_killed_run_leaves_whole_records(self):
        # Only the flood's frames: with the game port refusing there is no handshake series.
        self._stop(self.listener)
        path = os.path.join(self.work, "QV_GAME-%s_NET.db" % self.game_if)
        killed = []

        def flood_and_kill():
            flood = subprocess.Popen(["ip", "netns", "exec", self.ns_a, "python3", "-c", FLOOD,
                                      self.game_if, "5000", "6"], stdin=subprocess.DEVNULL)
            self.addCleanup(self._stop, flood)
            # Killed while frames keep coming, once a good part of them is in the file.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and (
                    not os.path.exists(path) or os.path.getsize(path) < 24 + 216 * 2000):
                time.sleep(0.05)
            pid = self.program_pid()
            if pid:
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
            flood.wait(30)

        result = self.run_tool(self.proxy, interrupt_after="stand-in traceroute",
                               wrap=("ip", "netns", "exec", self.ns_a),
                               before_interrupt=flood_and_kill)
        self.assertTrue(killed, result.text())
        self.assertEqual(result.status, -signal.SIGKILL, result.text())
        with open(path, "rb") as f:
            data = f.read()
        records, rest = whole_records(data)
        self.assertGreaterEqual(len(records), 2000)
        # Every record is one of the flood's frames; at most the last one is cut short.
        self.assertEqual({len(r) for r in records}, {200})
        self.assertLess(rest, 16 + 200)
        read = sh("tshark", "-r", path, "-T", "fields", "-e", "tcp.dstport", check=False)
        ports = read.stdout.decode().split()
        self.assertEqual(len(ports), len(records))
        self.assertEqual(set(ports), {str(GAME_PORT)})
        if rest:
            self.assertIn(b"cut short in the middle of a packet", read.stderr)
        else:
            self.assertEqual(read.returncode, 0, read.stderr)


if __name__ == "__main__":
    unittest.main()
