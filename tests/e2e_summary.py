"""What a run concludes: summary.json in the work folder, the closing lines on the console and
the status line that only a terminal gets."""
import json
import os
import re
import shutil
import pty
import select
import signal
import socket
import subprocess
import time
import unittest
import zipfile

import harness

CLOSING_EN = "Please send this file to support: "
REPORT = "vopa-network-test.db"
STATUS_MARK = "left · ".encode()


class Summary(harness.RunTest):
    def whole_run(self):
        # A game port that accepts, so the handshake series has something to measure.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        self.addCleanup(listener.close)
        self.port = listener.getsockname()[1]
        proxy = harness.StandIn(harness.descriptor("IP:16:127.0.0.1:%d " % self.port))
        self.addCleanup(proxy.close)
        self.install_fake_tool("ping", [
            "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128",
            "    Packets: Sent = 4, Received = 3, Lost = 1 (25% loss),",
            "4 packets transmitted, 3 received, 25% packet loss, time 3004ms"])
        return proxy, self.run_tool(proxy, interrupt_after="Start network test")

    def test_summary_json_holds_every_field_and_the_console_ends_with_the_folder(self):
        _, result = self.whole_run()
        self.assertEqual(result.status, 0, result.text())
        with open(os.path.join(result.work, "summary.json"), "rb") as f:
            summary = json.loads(f.read().decode("utf-8"))
        expected = {
            "schema_version": int, "program": dict, "run": dict, "descriptor": dict,
            "resolution": dict, "probes": list, "link": dict, "latency": list, "capture": dict,
            "tools": list,
            "public_address": dict, "verdict": dict,
        }
        for field, kind in expected.items():
            self.assertIsInstance(summary.get(field), kind, field)
        self.assertIn(summary["program"]["build"], ("Linux", "Windows"))
        self.assertTrue(summary["program"]["version"])
        self.assertEqual(summary["run"]["window_seconds"], 120)
        self.assertTrue(summary["run"]["ended_by_interrupt"])
        self.assertRegex(summary["run"]["start"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
        self.assertEqual(summary["descriptor"]["host"], "127.0.0.1")
        self.assertEqual(summary["descriptor"]["port"], self.port)
        self.assertNotIn("@", summary["descriptor"]["url"])
        self.assertEqual(summary["resolution"], {"addresses": ["127.0.0.1"], "error": None})
        self.assertEqual(summary["probes"][0]["outcome"], "connected")
        # The route to the probed address: on Linux the computer's loopback; Wine names the
        # host's interface that holds its routes instead. No Wi-Fi either way (Wine has no WLAN
        # service); what the system does not say is null, never missing.
        link = summary["link"]
        self.assertEqual(list(link), ["target", "interface", "kind", "speed_bps", "mtu", "gateway",
                                      "dns_servers", "wifi", "others", "error"], link)
        self.assertEqual(link["target"], "127.0.0.1", link)
        self.assertIsNone(link["wifi"], link)
        self.assertIsNone(link["error"], link)
        self.assertNotIn(link["interface"], [o["interface"] for o in link["others"]], link)
        if harness.ON_WINE:
            self.assertIn(link["kind"], ("ethernet", "wifi", "mobile", "tunnel", "virtual", "other"))
        else:
            self.assertEqual((link["interface"], link["kind"], link["gateway"]),
                             ("lo", "virtual", None), link)
        latency = summary["latency"][0]
        self.assertEqual(latency["address"], "127.0.0.1")
        self.assertGreaterEqual(latency["successes"], 1)
        # Every attempt's port, and that of one the report's end may have cut short.
        self.assertIn(len(latency["local_ports"]), (latency["attempts"], latency["attempts"] + 1))
        self.assertIsInstance(latency["median_ms"], (int, float))
        self.assertEqual([t["outcome"] for t in summary["tools"]], ["finished"] * 3)
        self.assertEqual(summary["public_address"]["address"], "198.51.100.7")
        self.assertEqual(summary["ping_loss_percent"], 25)
        self.assertEqual(summary["verdict"], {"outcome": "open", "unreachable": [], "reason": None})
        # The path was watched toward the address that accepted the probe; on loopback the
        # server is the first hop and answers.
        path = summary["path"]
        self.assertEqual(path["target"], "127.0.0.1", path)
        if path["error"] is None:
            self.assertTrue(path["destination"]["answered"], path)
            self.assertEqual([h["hop"] for h in path["hops"]], [1], path)
            self.assertTrue(path["hops"][0]["is_target"], path)
        else:  # a Linux user whom neither the ping group nor root lets send echoes
            self.assertNotEqual(os.geteuid(), 0, path)

        out = result.text()
        # Redirected output: no status line, the entries unchanged, the closing lines before the
        # exit prompt, none of them in check.db.
        self.assertNotIn("\r", out)
        closing = out[out.index("遊戲連接埠"):out.index("請按Enter關閉...")]
        archive = self.archiveOf(result)
        self.assertArchiveHoldsTheRun(archive, result.work)
        # Pairs at most: latency, ping, frames (and frames lost), the game's connection, the path
        # and its largest packet, the file to send, the report page.
        self.assertLessEqual(len(closing.splitlines()), 18)
        # The report page, named on the console right after the archive.
        page = harness.check_report_page(self, result.work, archive)
        self.assertIn('<li class="light ', page)
        self.assertEqual(page.count('<tr class="hop">'), len(path.get("hops", [])), path)
        after = closing.split(CLOSING_EN)[1].splitlines()[1:]
        if harness.ON_WINE:
            shown = r"C:\\users\\[^\\]+\\Temp\\QV_GAME_Test\\report\.html"
        else:
            shown = re.escape(os.path.join(result.work, "report.html"))
        self.assertEqual(len(after), 2, after)
        self.assertRegex(after[0], "^報告頁面：" + shown + "$")
        self.assertRegex(after[1], "^Report page: " + shown + "$")
        log = result.log()
        self.assertNotIn(CLOSING_EN, log)
        for line in log.splitlines(keepends=True):
            self.assertIn(line, out)

    def test_a_report_that_cannot_be_written_is_never_an_earlier_runs(self):
        # An earlier run's report in the work folder, and a folder in the way of this run's.
        os.makedirs(self.work)
        with open(os.path.join(self.work, REPORT), "w") as f:
            f.write("an earlier run's report\n")
        in_the_way = os.path.join(self.temp, REPORT)
        os.makedirs(os.path.join(in_the_way, "kept"))
        self.addCleanup(shutil.rmtree, in_the_way, True)
        _, result = self.whole_run()
        self.assertEqual(result.status, 0, result.text())
        self.assertIn("Failed to write the environment report", result.text())
        self.assertFalse(os.path.exists(os.path.join(result.work, REPORT)))
        with zipfile.ZipFile(self.archiveOf(result)) as z:
            self.assertEqual(z.namelist()[:2], ["check.db", "summary.json"])
            self.assertNotIn(REPORT, z.namelist())

    def archiveOf(self, result):
        """The zip the closing lines name: on Windows on the desktop, on Linux beside the work
        folder."""
        out = result.text()
        closing = out[out.index("遊戲連接埠"):out.index("請按Enter關閉...")]
        self.assertIn(CLOSING_EN, closing)
        shown = closing.split(CLOSING_EN)[1].splitlines()[0]
        name = r"QV_GAME_Test-\d{8}-\d{6}\.zip$"
        if harness.ON_WINE:
            self.assertRegex(shown, r"^C:\\users\\[^\\]+\\Desktop\\" + name)
            return os.path.join(os.path.dirname(self.temp), "Desktop", shown.split("\\")[-1])
        self.assertRegex(shown, "^" + re.escape(self.temp) + "/" + name)
        return shown

    def assertArchiveHoldsTheRun(self, archive, work):
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())  # every member's CRC-32
            names = z.namelist()
            self.assertEqual(names[:3], ["check.db", REPORT, "summary.json"])
            for member in names:
                self.assertNotIn("/", member)
                with open(os.path.join(work, member), "rb") as f:
                    self.assertEqual(z.read(member), f.read(), member)
        if shutil.which("unzip"):
            check = subprocess.run(["unzip", "-tq", archive], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
            self.assertEqual(check.returncode, 0, check.stdout)

    @harness.posix_only("the pseudo-terminal run is for the Linux build")
    def test_status_line_on_a_terminal_is_cleared_and_never_logged(self):
        proxy = harness.StandIn(harness.descriptor("IP:16:127.0.0.1:1 "))
        self.addCleanup(proxy.close)
        env = dict(os.environ, HTTP_PROXY=proxy.url, TMPDIR=self.temp,
                   PATH=self.fake_tools + os.pathsep + os.environ.get("PATH", ""))
        for name in ("http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
            env.pop(name, None)
        master, slave = pty.openpty()
        proc = subprocess.Popen([harness.BINARY], stdin=subprocess.DEVNULL, stdout=slave,
                                stderr=subprocess.PIPE, env=env, cwd=self.tmp)
        os.close(slave)
        out = bytearray()
        interrupted = False
        deadline = time.monotonic() + harness.RUN_LIMIT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's other side closed: the program has ended
                    break
                if not chunk:
                    break
                out.extend(chunk)
            if not interrupted and STATUS_MARK in out:
                time.sleep(1.5)  # a redraw or two
                proc.send_signal(signal.SIGINT)
                interrupted = True
            if proc.poll() is not None and not ready:
                break
        os.close(master)
        status = proc.wait(timeout=30)
        self.assertEqual(status, 0, out.decode("utf-8", "replace"))
        self.assertEqual(proc.stderr.read(), b"")
        text = out.decode("utf-8", "replace").replace("\r\n", "\n")
        self.assertIn(STATUS_MARK.decode(), text)
        # What a person ends up seeing: every status drawing was wiped by the blanks after it.
        screen = [line.split("\r")[-1] for line in text.split("\n")]
        self.assertFalse([l for l in screen if "left · " in l], screen)
        self.assertTrue(text.endswith("請按Enter關閉...\nPress Enter to exit...\n"), text[-300:])
        with open(os.path.join(self.work, "check.db"), "rb") as f:
            log = f.read().decode("utf-8")
        self.assertNotIn("left · ", log)
        self.assertNotIn("\r", log)


if __name__ == "__main__":
    unittest.main()
