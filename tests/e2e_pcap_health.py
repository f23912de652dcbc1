"""vopa-pcap-health, the program beside the real binary, on the reference captures: the same
counts as tshark's (tests/fixtures/ref-pcaps/verdicts.json) on both builds, the Windows one under
Wine without any capture driver, and a file cut short keeps what was read before its error; and a
run's capture read with the run's summary.json or its ports, its own handshakes left out; and
the page of --html, one section per file, written whole and never through a planted link."""
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness

CAPTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "ref-pcaps")
FLAGS = ["retransmission", "fast_retransmission", "spurious_retransmission", "out_of_order",
         "lost_segment", "duplicate_ack", "zero_window", "keep_alive", "reset"]


PLAYER, SERVER, GAME_PORT = "192.168.1.20", "203.0.113.10", 64717
OWN_PORTS = list(range(40001, 40036))  # the run's 35 handshakes: 34 in its series, 1 probe
GAME_CLIENT_PORT = 50123


def tcp_frame(source, destination, sport, dport, flags, seq, ack, payload=b""):
    """An Ethernet frame with an IPv4 TCP segment (checksums left 0: nothing here checks them)."""
    tcp = struct.pack(">HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0x4000, 64, 6, 0,
                     bytes(map(int, source.split("."))), bytes(map(int, destination.split("."))))
    return b"\x02\0\0\0\0\x02\x02\0\0\0\0\x01\x08\x00" + ip + tcp


def run_capture():
    """What a run records: its own handshakes to the game port (each closed by a reset, as the
    run closes them), and between them the game's one connection carrying a little data."""
    syn, ack, psh_ack, rst_ack = 0x02, 0x10, 0x18, 0x14
    frames = []
    for port in OWN_PORTS:
        frames += [tcp_frame(PLAYER, SERVER, port, GAME_PORT, syn, 1000, 0),
                   tcp_frame(SERVER, PLAYER, GAME_PORT, port, syn | ack, 5000, 1001),
                   tcp_frame(PLAYER, SERVER, port, GAME_PORT, ack, 1001, 5001),
                   tcp_frame(PLAYER, SERVER, port, GAME_PORT, rst_ack, 1001, 5001)]
        if port == OWN_PORTS[10]:
            g = GAME_CLIENT_PORT
            frames += [tcp_frame(PLAYER, SERVER, g, GAME_PORT, syn, 7000, 0),
                       tcp_frame(SERVER, PLAYER, GAME_PORT, g, syn | ack, 9000, 7001),
                       tcp_frame(PLAYER, SERVER, g, GAME_PORT, ack, 7001, 9001),
                       tcp_frame(PLAYER, SERVER, g, GAME_PORT, psh_ack, 7001, 9001, b"hello"),
                       tcp_frame(SERVER, PLAYER, GAME_PORT, g, psh_ack, 9001, 7006, b"welcome"),
                       tcp_frame(PLAYER, SERVER, g, GAME_PORT, ack, 7006, 9008)]
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    for i, frame in enumerate(frames):
        out += struct.pack("<IIII", 1700000000 + i // 10, (i % 10) * 100000, len(frame), len(frame))
        out += frame
    return out, len(frames)


def run_summary():
    """The fields of summary.json that name the run's own ports and the game server."""
    return {"schema_version": 3, "program": {"name": "vopa-network-test"},
            "descriptor": {"port": GAME_PORT}, "resolution": {"addresses": [SERVER], "error": None},
            "probes": [{"address": SERVER, "outcome": "connected", "local_port": OWN_PORTS[-1]}],
            "latency": [{"address": SERVER, "local_ports": OWN_PORTS[:-1]}]}


class PcapHealth(unittest.TestCase):
    def setUp(self):
        name = "vopa-pcap-health" + (".exe" if harness.ON_WINE else "")
        self.program = os.path.join(os.path.dirname(harness.BINARY), name)
        if not harness.BINARY or not os.path.exists(self.program):
            self.skipTest("vopa-pcap-health is not built beside VOPA_BINARY")
        self.tmp = tempfile.mkdtemp(prefix="vopa-e2e-health-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.env = dict(os.environ)
        if harness.ON_WINE:
            self.env["WINEPREFIX"] = harness.prepare_wine_prefix()

    def run_raw(self, *arguments):
        """Exit status and standard output; arguments that are paths in the test's folder or the
        fixtures are given as the Windows program sees them."""
        given = [harness.wine_path(a) if harness.ON_WINE and os.path.isabs(a) else a
                 for a in arguments]
        command = ([harness.WINE] if harness.ON_WINE else []) + [self.program, *given]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.env, timeout=600)
        self.assertEqual(done.stderr, b"", "the program wrote to standard error")
        return done.returncode, done.stdout.decode("utf-8")

    def run_program(self, *arguments):
        status, out = self.run_raw(*arguments)
        return status, json.loads(out)["files"]

    def test_every_reference_capture_counts_as_tshark_does(self):
        with open(os.path.join(CAPTURES, "verdicts.json")) as f:
            verdicts = json.load(f)
        names = sorted(verdicts)
        self.assertEqual(len(names), 38)
        status, files = self.run_program(*(os.path.join(CAPTURES, n) for n in names))
        self.assertEqual(status, 0, [f["error"] for f in files if f["error"]])
        for name, got in zip(names, files):
            with self.subTest(name):
                want = verdicts[name]
                self.assertIsNone(got["error"])
                self.assertEqual(got["frames"], want["frames"])
                self.assertEqual({flag: got["flags"][flag] for flag in FLAGS},
                                 {flag: want[flag] for flag in FLAGS})
                handshakes = {str(c["first_frame"]): c["handshake_ms"] / 1000
                              for c in got["connections"] if c["handshake_ms"] is not None}
                self.assertEqual(sorted(handshakes), sorted(want["handshakes"]))
                for frame, seconds in want["handshakes"].items():
                    self.assertAlmostEqual(handshakes[frame], seconds, delta=1e-6)

    def test_a_cut_file_keeps_the_frames_before_its_error(self):
        source = os.path.join(CAPTURES, "tcp__ssh-dups.pcap")
        cut = os.path.join(self.tmp, "cut.pcap")
        with open(source, "rb") as f:
            data = f.read()
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        status, files = self.run_program(cut, source)
        self.assertEqual(status, 1)
        self.assertRegex(files[0]["error"], r"^truncated capture file: it ends inside frame \d+ ")
        self.assertGreater(files[0]["frames"], 0)
        self.assertLess(files[0]["frames"], files[1]["frames"])
        self.assertTrue(files[0]["connections"])
        self.assertIsNone(files[1]["error"])

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_a_runs_capture_read_with_its_summary_lists_the_games_connection_alone(self):
        data, frames = run_capture()
        capture = self.write("QV_GAME-eth0_NET.db", data)
        summary = self.write("summary.json", json.dumps(run_summary()).encode())
        game = "%s:%d" % (PLAYER, GAME_CLIENT_PORT)
        ports = ",".join(map(str, OWN_PORTS))
        own = {"connections": 35, "frames": 140, "reset": 35}
        for options, listed, own_probes in [
                ([], 36, None),
                (["--summary", summary], 1, own),
                (["--local-ports", ports], 1, own)]:
            with self.subTest(options=options[:1]):
                status, files = self.run_program(*options, capture)
                self.assertEqual(status, 0)
                got = files[0]
                self.assertIsNone(got["error"])
                self.assertEqual(got["frames"], frames)
                self.assertEqual(got["own_probes"], own_probes)
                self.assertEqual(len(got["connections"]), listed)
                mine = [c for c in got["connections"] if c["client"] == game]
                self.assertEqual(len(mine), 1)
                self.assertEqual(mine[0]["server"], "%s:%d" % (SERVER, GAME_PORT))
                self.assertEqual(mine[0]["bytes"], {"client": 5, "server": 7})
        status, text = self.run_raw("--text", "--summary", summary, capture)
        self.assertEqual(status, 0)
        self.assertIn("the run's own handshakes, left out: 35 connections, 140 frames, "
                      "35 with a reset\n", text)
        self.assertEqual([line.split()[0] for line in text.splitlines()
                          if line.startswith("  %s:" % PLAYER)], [game])

    def test_a_summary_or_port_list_that_cannot_be_used_says_why(self):
        capture = self.write("QV_GAME-eth0_NET.db", run_capture()[0])
        missing = os.path.join(self.tmp, "missing.json")
        not_json = self.write("broken.json", b'{"program": ')
        other = dict(run_summary(), latency=[{"local_ports": [0]}])
        invalid = self.write("invalid.json", json.dumps(other).encode())
        for options, first_line in [
                (["--summary", missing], "--summary: open "),
                (["--summary", not_json], "--summary: "),
                (["--summary", invalid], "--summary: "),
                (["--local-ports", "40001,x"], '--local-ports needs PORT,PORT,..., such as '
                                               '40001,40002: "x" is not a port (1 to 65535)'),
                (["--local-ports", "70000"], "--local-ports needs PORT,PORT,...")]:
            with self.subTest(options=options):
                status, out = self.run_raw(*options, capture)
                self.assertEqual(status, 2)
                self.assertTrue(out.startswith(first_line), out)
        self.assertTrue(self.run_raw("--summary", not_json, capture)[1].endswith(": not JSON\n"))
        self.assertIn("summary.json's latency[0].local_ports[0] is not a port",
                      self.run_raw("--summary", invalid, capture)[1])

    def test_the_html_page_shows_each_files_game_connections_and_changes_no_output(self):
        data, _ = run_capture()
        capture = self.write("QV_GAME-eth0_NET.db", data)
        summary = self.write("summary.json", json.dumps(run_summary()).encode())
        # A name a support engineer may well receive; Windows names hold no < or >.
        hostile = "a&b'<i>.pcap" if not harness.ON_WINE else "a&b'.pcap"
        second = self.write(hostile, data)
        page = os.path.join(self.tmp, "health.html")
        elsewhere = self.write("elsewhere.txt", b"kept")
        if not harness.ON_WINE:
            os.symlink(elsewhere, page)  # a planted link to another file is refused, not followed
        # --html takes the next word: a capture there, or a file that is no earlier page, stays
        # as it was.
        for out in ([capture] + ([page] if not harness.ON_WINE else [])):
            with self.subTest(out=out):
                status, said = self.run_raw("--html", out, capture, second)
                self.assertEqual(status, 2)
                self.assertTrue(said.startswith("--html 後面接的是要寫入的頁面，"), said)
        with open(capture, "rb") as f:
            self.assertEqual(f.read(), data)
        with open(elsewhere, "rb") as f:
            self.assertEqual(f.read(), b"kept")
        if not harness.ON_WINE:
            os.remove(page)
        plain = self.run_raw("--summary", summary, capture, second)
        self.assertEqual(plain[0], 0)
        # The second time the page stands there already, and is replaced.
        for _ in range(2):
            self.assertEqual(self.run_raw("--html", page, "--summary", summary, capture, second), plain)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        sections = re.findall(r'<section class="capture".*?</section>', html, re.S)
        self.assertEqual(len(sections), 2)
        for section in sections:
            # The game's one connection, the run's 35 handshakes left out, and its one second
            # of data (the fifth from the file's first frame) a bar each way.
            self.assertEqual(section.count('<tr class="connection">'), 1)
            self.assertIn("<code>%s:%d</code>" % (PLAYER, GAME_CLIENT_PORT), section)
            for cls in ("game-to-server", "game-from-server"):
                bars = re.search(r'<path class="%s" d="([^"]*)"' % cls, section)
                self.assertIsNotNone(bars, cls)
                self.assertEqual(bars.group(1).count("M"), 1, cls)
        self.assertIn(html_escaped(os.path.basename(hostile)), sections[1])
        self.assertNotIn("<i>", html)
        self.assertIsNone(re.search(r"<[^>]*\b(src|href)\s*=|url\(", html, re.I))
        # Failures are one line, status 2, and leave no page behind.
        missing_folder = os.path.join(self.tmp, "missing", "health.html")
        for options, first_line in [(["--html"], "--html needs OUT"),
                                    (["--html", missing_folder], "--html: ")]:
            with self.subTest(options=options):
                status, out = self.run_raw(capture, *options)
                self.assertEqual(status, 2)
                self.assertTrue(out.startswith(first_line), out)
        self.assertEqual(self.run_raw("--html", missing_folder, capture)[1].count("\n"), 1)
        self.assertFalse(os.path.exists(os.path.dirname(missing_folder)))


def html_escaped(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&#39;"))


if __name__ == "__main__":
    unittest.main()
