"""vopa-pcap-health, the program beside the real binary, on the reference captures: the same
counts as tshark's (tests/fixtures/ref-pcaps/verdicts.json) on both builds, the Windows one under
Wine without any capture driver, and a file cut short keeps what was read before its error."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

CAPTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "ref-pcaps")
FLAGS = ["retransmission", "fast_retransmission", "spurious_retransmission", "out_of_order",
         "lost_segment", "duplicate_ack", "zero_window", "keep_alive", "reset"]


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

    def run_program(self, *paths):
        given = [harness.wine_path(p) if harness.ON_WINE else p for p in paths]
        command = ([harness.WINE] if harness.ON_WINE else []) + [self.program, *given]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.env, timeout=600)
        self.assertEqual(done.stderr, b"", "the program wrote to standard error")
        return done.returncode, json.loads(done.stdout.decode("utf-8"))["files"]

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


if __name__ == "__main__":
    unittest.main()
