"""The whole run of the real binary: descriptor, announcement, window ended by Ctrl+C, exit."""
import json
import os
import re
import unittest

import harness

ANNOUNCE_ZH = "伺服器連接診斷，預估剩餘時間：2m0s, 請勿關閉\n"
ANNOUNCE_EN = "Start network test, estimated time：2m0s, don't close the windows\n"
ENTRY = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


class Run(harness.RunTest):
    def test_whole_run_ended_by_interrupt_then_a_second_run_appends(self):
        proxy = harness.StandIn(harness.descriptor("a=1 IP:16:127.0.0.1:1\r\n"))
        self.addCleanup(proxy.close)
        first = self.run_tool(proxy, interrupt_after="Start network test")
        self.assertEqual(first.status, 0, first.text())
        out = first.text()
        self.assertIn(ANNOUNCE_ZH, out)
        self.assertIn(ANNOUNCE_EN, out)
        # The exit prompt reaches the console only.
        self.assertTrue(out.endswith("請按Enter關閉...\nPress Enter to exit...\n"), out)
        log = first.log()
        self.assertNotIn("Enter", log)
        self.assertIn(ANNOUNCE_ZH, log)
        lines = log.splitlines(keepends=True)
        for line in lines:
            self.assertRegex(line, ENTRY)
            self.assertIn(line, out)  # every entry also on the console, byte for byte
        texts = [l[20:] for l in lines]
        self.assertEqual(texts[texts.index(ANNOUNCE_ZH) + 1], ANNOUNCE_EN)  # the pair, in order
        self.assertTrue(any("/argument.ini" in r for r in proxy.requests), proxy.requests)

        second = self.run_tool(proxy, interrupt_after="Start network test")
        self.assertEqual(second.status, 0, second.text())
        both = second.log()
        self.assertTrue(both.startswith(log), "the second run must append to check.db")
        self.assertEqual(both.count(ANNOUNCE_EN), 2)

    def test_missing_marker_pauses_then_ends_with_status_1(self):
        proxy = harness.StandIn({"/argument.ini": (404, b"<html>Not Found</html>", {})})
        self.addCleanup(proxy.close)
        result = self.run_tool(proxy)
        self.assertEqual(result.status, 1, result.text())
        log = result.log()
        lines = log.splitlines()
        self.assertEqual([l[20:] for l in lines],
                         ["未能找到獲取伺服器信息", "出錯: 未能找到獲取伺服器信息"])
        self.assertGreaterEqual(result.elapsed, 9.5, "the message stays 10 seconds before the end")
        self.assertNotIn("Start network test", result.text())

    def test_unreachable_descriptor_server_ends_with_status_1(self):
        # The proxy is a loopback port nobody listens on.
        closed = harness.StandIn({})
        url = closed.url
        closed.close()

        class Gone:
            pass
        gone = Gone()
        gone.url = url
        # An earlier run's summary, which must not be left looking like this run's.
        os.makedirs(self.work, exist_ok=True)
        with open(os.path.join(self.work, "summary.json"), "w") as f:
            json.dump({"descriptor": {"outcome": "fetched"}, "verdict": {"outcome": "open"}}, f)
        result = self.run_tool(gone)
        self.assertEqual(result.status, 1, result.text())
        lines = result.log().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0][20:].startswith("HTTP GET 請求失敗: Get \"http://"), lines[0])
        self.assertTrue(lines[1][20:].startswith("出錯: HTTP GET 請求失敗: "), lines[1])
        # The run that ended at the descriptor leaves its own summary, saying so.
        with open(os.path.join(self.work, "summary.json"), encoding="utf-8") as f:
            summary = json.load(f)
        self.assertEqual(summary["descriptor"]["outcome"], "failed")
        self.assertTrue(summary["descriptor"]["error"].startswith("HTTP GET 請求失敗"), summary)
        self.assertIsNone(summary["verdict"])
        self.assertNotIn("Press Enter", result.text())  # no exit prompt on this path, as ever
        # Its report page shows the early end's findings and what was checked, and is sent too.
        out = result.text()
        send = "Please send this file to support: "
        self.assertIn(send, out)
        archive = out.split(send)[1].splitlines()[0]
        if harness.ON_WINE:
            archive = os.path.join(os.path.dirname(self.temp), "Desktop", archive.split("\\")[-1])
        page = harness.check_report_page(self, self.work, archive)
        self.assertIn('<li class="light problem">', page)
        self.assertIn('<section id="descriptor">', page)
        self.assertIn("Report page: ", out.split(send)[1])


    @harness.posix_only("symbolic links and owners of the POSIX temporary folder")
    def test_refuses_a_work_folder_that_is_a_link_or_not_ours(self):
        import os
        proxy = harness.StandIn(harness.descriptor("IP:16:127.0.0.1:1"))
        self.addCleanup(proxy.close)
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(elsewhere)
        cases = [("link", lambda: os.symlink(elsewhere, self.work))]
        if harness.is_root():
            cases.append(("other owner", lambda: (os.makedirs(self.work), os.chown(self.work, 65534, 65534))))
        for name, plant in cases:
            with self.subTest(name):
                plant()
                result = self.run_tool(proxy)
                self.assertEqual(result.status, 1, result.text())
                out = result.text()
                self.assertTrue(out.startswith("未能成功切換工作目錄 %s: " % self.work), out)
                self.assertIn("\nFailed to change directory to %s: " % self.work, out)
                self.assertEqual(os.listdir(elsewhere), [])
                self.assertFalse(os.path.exists(os.path.join(self.work, "check.db")))
                self.assertEqual(proxy.requests, [])
                os.remove(self.work) if os.path.islink(self.work) else os.rmdir(self.work)


if __name__ == "__main__":
    unittest.main()
