"""The Windows program with tools that write in a Chinese code page: the report keeps their bytes,
and so does the digest, for the lines it keeps, when standard output is not a console window."""
import os
import shutil
import unittest

import harness

REPORT = "vopa-network-test.db"

# What ping writes on a Traditional Chinese Windows (code page 950), and a line in UTF-8.
PING = ["Ping 192.0.2.1 (使用 32 位元組的資料):",
        "要求等候逾時。",
        "",
        "192.0.2.1 的 Ping 統計資料:",
        "    封包: 已傳送 = 1，已收到 = 0, 已遺失 = 1 (100% 遺失)，"]
PING_BYTES = b"".join(line.encode("cp950") + b"\r\n" for line in PING)
UTF8_LINE = "要求等候逾時 (UTF-8)".encode("utf-8")
# The digest's keywords among them: the echo time-out and the statistics heading.
ROUTINE = ("要求等候逾時", "Ping 統計資料")


@harness.windows_only("the console code page exists only on Windows (Wine)")
class ChineseCodePage(harness.RunTest):
    def test_report_keeps_the_tools_bytes(self):
        tool = os.path.join(os.path.dirname(harness.BINARY), "vopa_bytes_tool.exe")
        if not os.path.exists(tool):
            self.skipTest("the byte-writing stand-in was not built beside the program")
        lookup, echo, _ = harness.TOOLS
        os.remove(os.path.join(self.fake_tools, echo + ".bat"))
        shutil.copy(tool, os.path.join(self.fake_tools, echo + ".exe"))
        self.install_fake_tool(lookup, ["Server:  stand-in"])
        proxy = harness.StandIn(harness.descriptor("IP:16:127.0.0.1:1\r\n"))
        self.addCleanup(proxy.close)

        result = self.run_tool(proxy, interrupt_after="Your IP: [",
                               extra_env={"VOPA_TOOL_BYTES": (PING_BYTES + UTF8_LINE).hex()})
        self.assertEqual(result.status, 0, result.text())
        with open(os.path.join(self.work, REPORT), "rb") as f:
            report = f.read()
        self.assertIn(PING_BYTES + UTF8_LINE + b"\n", report)
        # Standard output is a pipe here, so every line the digest keeps is the tool's bytes,
        # trimmed. The time-out in UTF-8 is a routine line whatever the code page; the routine
        # lines in code page 950 go only where that is the system's code page (the digest's unit
        # tests cover it), so only the other lines are looked for here.
        for line in PING:
            if line.strip() and not any(keyword in line for keyword in ROUTINE):
                self.assertIn(b"\n" + line.strip().encode("cp950") + b"\n", result.stdout)
        self.assertNotIn(UTF8_LINE, result.stdout)
        self.assertIn(b"\nServer:  stand-in\n", result.stdout)


if __name__ == "__main__":
    unittest.main()
