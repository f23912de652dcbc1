"""Runs in a broken environment: closed standard streams, a relative TMPDIR, a temporary folder
that cannot take the work folder, a full disk."""
import collections
import os
import re
import signal
import subprocess
import sys
import time
import unittest

import harness

ANNOUNCE_EN = "Start network test, estimated time：2m0s, don't close the windows\n"
ENTRY = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
REPORT = "vopa-network-test.db"


def closed_streams_run(fds, program):
    """Wrapper mode: starts the program with the descriptors fds closed, sends it SIGINT once the
    announcement is in check.db (its standard output may be gone), and exits with its status."""
    closing = " ".join("%d>&-" % fd for fd in fds)
    proc = subprocess.Popen(["sh", "-c", 'exec "$@" ' + closing, "sh"] + program)
    log = os.path.join(os.environ["TMPDIR"], harness.WORK_FOLDER, "check.db")
    deadline = time.monotonic() + harness.RUN_LIMIT
    while proc.poll() is None and time.monotonic() < deadline:
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                if ANNOUNCE_EN.strip() in f.read():
                    proc.send_signal(signal.SIGINT)
                    break
        except FileNotFoundError:
            pass
        time.sleep(0.2)
    sys.exit(proc.wait())


def mount_tmpfs(test, path, options):
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path], check=True)
    test.addCleanup(subprocess.run, ["umount", path], check=True)


@harness.posix_only("POSIX descriptors and TMPDIR")
class Hardening(harness.RunTest):
    def setUp(self):
        super().setUp()
        self.proxy = harness.StandIn(harness.descriptor("IP:16:127.0.0.1:1\r\n"))
        self.addCleanup(self.proxy.close)

    def test_closed_standard_streams_never_receive_the_run_log(self):
        for closed in ("1", "0,1,2"):
            with self.subTest(closed=closed):
                wrap = [sys.executable, os.path.abspath(__file__), "closed-streams", closed, "--"]
                result = self.run_tool(self.proxy, wrap=wrap)
                self.assertEqual(result.status, 0)
                lines = result.log().splitlines(keepends=True)
                for line in lines:  # no digest, no prompt: every line is an entry
                    self.assertRegex(line, ENTRY)
                twice = [l for l, n in collections.Counter(lines).items() if n > 1]
                self.assertEqual(twice, [])
                self.assertEqual(sum(l.endswith(ANNOUNCE_EN) for l in lines), 1)
                os.remove(os.path.join(self.work, "check.db"))

    def test_relative_tmpdir_is_taken_from_the_starting_folder(self):
        self.temp = os.path.join(self.tmp, "reltmp")  # the run starts in self.tmp
        os.makedirs(self.temp)
        result = self.run_tool(self.proxy, interrupt_after="Start network test",
                               extra_env={"TMPDIR": "reltmp"})
        self.assertEqual(result.status, 0, result.text())
        self.assertIn(ANNOUNCE_EN, result.log())
        self.assertTrue(os.path.isfile(os.path.join(self.work, REPORT)), os.listdir(self.work))

    def test_an_unusable_work_folder_is_refused_with_its_cause(self):
        if harness.is_root():
            cases = [("read-only", lambda: mount_tmpfs(self, self.temp, "ro,size=64k"),
                      "mkdir {work}: Read-only file system"),
                     ("another user's",
                      lambda: (os.makedirs(self.work), os.chown(self.work, 65534, 65534)),
                      "remove it, or set TMPDIR to a folder of your own")]
        else:
            cases = [("read-only", lambda: os.chmod(self.temp, 0o555),
                      "mkdir {work}: Permission denied")]
        for name, prepare, cause in cases:
            with self.subTest(name):
                self.temp = os.path.join(self.tmp, name.replace(" ", "-"))
                os.makedirs(self.temp)
                prepare()
                result = self.run_tool(self.proxy)
                out = result.text()
                self.assertIn("未能成功切換工作目錄 %s: " % self.work, out)
                self.assertIn("\nFailed to change directory to %s: " % self.work, out)
                self.assertEqual(out.count(cause.format(work=self.work)), 2, out)  # both texts
                self.assertNotIn("No such file or directory", out)
                self.assertEqual(self.proxy.requests, [])

    @unittest.skipUnless(harness.is_root(), "mounting a small tmpfs needs root")
    def test_a_full_disk_is_told_once_on_the_console(self):
        mount_tmpfs(self, self.temp, "size=64k")
        os.makedirs(self.work)
        try:
            with open(os.path.join(self.work, "filler"), "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass
        result = self.run_tool(self.proxy, interrupt_after="Start network test")
        self.assertEqual(result.status, 0, result.text())
        out = result.text()
        log = os.path.join(self.work, "check.db")
        for told in ("無法寫入日誌檔案 %s: write: No space left on device\n" % log,
                     "Failed to write the log file %s: write: No space left on device\n" % log):
            self.assertEqual(out.count(told), 1, out)
        self.assertIn(ANNOUNCE_EN, out)  # the run goes on as before
        self.assertEqual(result.log(), "")


class OneRunAtATime(harness.RunTest):
    """Two runs in one work folder would truncate each other's capture files."""

    def test_a_second_run_while_one_is_running_ends_with_its_reason(self):
        proxy = harness.StandIn(harness.descriptor("IP:16:127.0.0.1:1\r\n"))
        self.addCleanup(proxy.close)
        second = []
        first = self.run_tool(proxy, interrupt_after="Start network test",
                              before_interrupt=lambda: second.append(self.run_tool(proxy)))
        self.assertEqual(first.status, 0, first.text())
        self.assertEqual(len(second), 1)
        out = second[0].text()
        self.assertEqual(second[0].status, 1, out)
        self.assertRegex(out, r"^另一個測試正在使用工作目錄 .*QV_GAME_Test，請等它結束後再測一次\n"
                              r"Another test is using the work folder .*QV_GAME_Test; wait until "
                              r"it ends, then run the test again\n$")
        # The second run left the first one's files alone: one run's entries in check.db.
        self.assertEqual(first.log().count(ANNOUNCE_EN), 1, first.log())
        self.assertTrue(os.path.isfile(os.path.join(self.work, "summary.json")))


if __name__ == "__main__":
    if len(sys.argv) > 3 and sys.argv[1] == "closed-streams" and sys.argv[3] == "--":
        closed_streams_run([int(fd) for fd in sys.argv[2].split(",")], sys.argv[4:])
    unittest.main()
