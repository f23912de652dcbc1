"""The environment report of the real binary: the three tools, the public address, the report file
filed into the work folder, and the digest on standard output but not in check.db."""
import os
import unittest

import harness

REPORT = "vopa-network-test.db"
NEWLINE = b"\r\n" if harness.ON_WINE else b"\n"  # cmd.exe ends each echo with CR LF

# What the stand-in echo and route-trace tools print, in each system's words: the digest keeps
# the lines under "shown" and drops every line holding one of "dropped".
TOOL_OUTPUT = {
    "windows": {
        "echo": ["Pinging 127.0.0.1 with 32 bytes of data:",
                 "Reply from 127.0.0.1: bytes=32 time=1ms TTL=128",
                 "",
                 "Ping statistics for 127.0.0.1:",
                 "    Packets: Sent = 1, Received = 1, Lost = 0"],
        "trace": ["Tracing route to 127.0.0.1 over a maximum of 30 hops:",
                  "  1     1 ms     1 ms     1 ms  127.0.0.1",
                  "Trace complete."],
        "shown": ["Pinging 127.0.0.1 with 32 bytes of data:",
                  "Packets: Sent = 1, Received = 1, Lost = 0",
                  "1     1 ms     1 ms     1 ms  127.0.0.1"],
        "dropped": ["TTL=", "Ping statistics for", "over a maximum of 30 hops:", "Trace complete."],
    },
    "linux": {
        "echo": ["PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.",
                 "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.052 ms",
                 "",
                 "--- 127.0.0.1 ping statistics ---",
                 "1 packets transmitted, 1 received, 0% packet loss, time 0ms",
                 "rtt min/avg/max/mdev = 0.052/0.052/0.052/0.000 ms"],
        "trace": ["traceroute to 127.0.0.1 (127.0.0.1), 30 hops max, 60 byte packets",
                  " 1  127.0.0.1  0.040 ms  0.010 ms  0.009 ms"],
        "shown": ["PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.",
                  "1 packets transmitted, 1 received, 0% packet loss, time 0ms",
                  "rtt min/avg/max/mdev = 0.052/0.052/0.052/0.000 ms",
                  "1  127.0.0.1  0.040 ms  0.010 ms  0.009 ms"],
        "dropped": ["ttl=", "ping statistics ---", "traceroute to"],
    },
}


class EnvironmentReport(harness.RunTest):
    def test_report_is_filed_and_its_digest_shown(self):
        proxy = harness.StandIn({
            "/argument.ini": (200, b"IP:16:127.0.0.1:1\r\n", {}),
            "/ip": (200, b" 198.51.100.7\r\n", {}),
        })
        self.addCleanup(proxy.close)
        lookup, echo, trace = harness.TOOLS
        tool = TOOL_OUTPUT["windows" if harness.ON_WINE else "linux"]
        self.install_fake_tool(lookup, ["Server:  stand-in", "Name:    127.0.0.1"])
        self.install_fake_tool(echo, tool["echo"], exit_code=3)
        self.install_fake_tool(trace, tool["trace"])
        # Reports of an earlier run: one left in the temporary folder, one already filed.
        os.makedirs(self.work, exist_ok=True)
        for stale in (os.path.join(self.temp, REPORT), os.path.join(self.work, REPORT)):
            with open(stale, "w") as f:
                f.write("stale report\n")

        result = self.run_tool(proxy, interrupt_after="Your IP: [198.51.100.7]")
        self.assertEqual(result.status, 0, result.text())
        out = result.text()
        log = result.log()

        # Filed into the work folder, replacing the earlier one; nothing left behind.
        self.assertFalse(os.path.exists(os.path.join(self.temp, REPORT)))
        with open(os.path.join(self.work, REPORT), "rb") as f:
            report = f.read()
        self.assertNotIn(b"stale", report)
        self.assertTrue(report.endswith(b"\nYour IP: [198.51.100.7]\n"), report)
        for line in (b"Name:    127.0.0.1", tool["echo"][1].encode(), tool["trace"][-1].encode()):
            self.assertIn(line + NEWLINE, report)
        self.assertEqual(report.count(b"Your IP"), 1)
        self.assertTrue(any(r.endswith("/ip") for r in proxy.requests), proxy.requests)

        # The digest: on standard output, one trimmed line each, between the announcement and the
        # exit prompt, without the tools' routine lines, and never in check.db.
        shown = ["Server:  stand-in", "Name:    127.0.0.1"] + tool["shown"] + ["Your IP: [198.51.100.7]"]
        for line in shown:
            self.assertIn("\n" + line + "\n", out)
            self.assertNotIn(line, log)
        for line in tool["dropped"]:
            self.assertNotIn(line, out)
        self.assertLess(out.index("Start network test"), out.index("Your IP: ["))
        self.assertLess(out.index("Your IP: ["), out.index("Press Enter to exit..."))

        # The failing tool is logged, Chinese only, and its output still reached the report.
        self.assertIn(" %s 運行失敗: exit status 3\n" % echo, log)
        self.assertEqual(log.count("運行失敗"), 1, log)


if __name__ == "__main__":
    unittest.main()
