"""The server port probe and its verdict, end to end: a closed port, a listening port, a host
that does not resolve and one that cannot be a name, each named by the descriptor."""
import re
import socket
import unittest

import harness

ANNOUNCE_EN = "Start network test, estimated time：2m0s, don't close the windows\n"


class Probe(harness.RunTest):
    def run_with_server(self, host, port):
        proxy = harness.StandIn(harness.descriptor("a=1 IP:16:%s:%s IP:17:127.0.0.1:9" % (host, port)))
        self.addCleanup(proxy.close)
        result = self.run_tool(proxy, interrupt_after="Start network test")
        self.assertEqual(result.status, 0, result.text())
        texts = [line[20:] for line in result.log().splitlines(keepends=True)]
        self.assertIn(ANNOUNCE_EN, texts)
        self.result = result
        return texts

    def assert_verdict(self, texts, pair):
        # The verdict is the last pair of the run, logged after the window.
        self.assertEqual(texts[-2:], pair, texts)
        self.assertLess(texts.index(ANNOUNCE_EN), len(texts) - 2)

    def test_closed_port(self):
        # Bound but never listening: the system refuses every connection to it.
        closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        texts = self.run_with_server("127.0.0.1", port)
        entry = "[127.0.0.1:%d]" % port
        self.assert_verdict(texts, ["連接埠 %d 在以下IP位址未開放或無法訪問: %s\n" % (port, entry),
                                    "Port %d seems closed: %s\n" % (port, entry)])
        self.assertNotIn("DNS resolve fail", "".join(texts))

    def test_listening_port(self):
        listening = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listening.close)
        listening.bind(("127.0.0.1", 0))
        listening.listen(16)
        texts = self.run_with_server("127.0.0.1", listening.getsockname()[1])
        self.assert_verdict(texts, ["連接埠工作正常\n", "Port connect success\n"])

    def test_a_port_that_is_no_port_is_named_as_written(self):
        # "64717abc" reads as port 0, which is never tried: the log keeps its verdict as ever,
        # while the conclusion names the descriptor's port as it was written, not a firewall.
        texts = self.run_with_server("127.0.0.1", "64717abc")
        self.assert_verdict(texts, ["連接埠 0 在以下IP位址未開放或無法訪問: [127.0.0.1:0]\n",
                                    "Port 0 seems closed: [127.0.0.1:0]\n"])
        findings = {f["id"]: f for f in self.result.summary()["findings"]}
        self.assertNotIn("port_closed", findings)
        found = findings["descriptor_port_invalid"]
        self.assertIn('the port "64717abc", which is no usable port', found["en"])
        # The run's diagnosis rests on it and leads the closing lines, the operator's side.
        diagnosis = self.result.summary()["diagnosis"]
        self.assertEqual((diagnosis["cause"], diagnosis["player_side"], diagnosis["rests_on"]),
                         ("descriptor", False, ["descriptor_port_invalid"]), diagnosis)
        self.assertEqual(diagnosis["zh"], "不是您這邊的問題：" + found["zh"])
        out = self.result.text()
        self.assertIn(diagnosis["zh"] + "\n" + diagnosis["en"] + "\n", out)
        self.assertNotIn("firewall", out)
        page = harness.check_report_page(self, self.result.work)
        self.assertIn(harness.html_text(found["en"]), page)

    def test_host_that_does_not_resolve(self):
        # A 64-character label is longer than DNS allows, so the resolver refuses the name
        # without asking any name server: the test sends nothing off this machine.
        host = "a" * 64 + ".invalid"
        texts = self.run_with_server(host, 5000)
        failure = [t for t in texts if t.startswith(("無法獲取IP: ", "DNS resolve fail: "))]
        self.assertEqual(len(failure), 2, texts)
        zh = re.fullmatch(r"無法獲取IP: (.+)\n", failure[0])
        en = re.fullmatch(r"DNS resolve fail: (.+)\n", failure[1])
        self.assertTrue(zh and en, failure)
        self.assertEqual(zh.group(1), en.group(1))  # the same resolver error in both
        self.assertIn(host, en.group(1))
        # Resolution comes before the window; nothing was probed, so no success is claimed.
        self.assertLess(texts.index(failure[1]), texts.index(ANNOUNCE_EN))
        self.assert_verdict(texts, ["連接埠 5000 未能測試: 無法解析伺服器主機名稱\n",
                                    "Port 5000 not tested: the server host name could not be resolved\n"])
        self.assertNotIn("Port connect success\n", texts)

    def test_host_that_cannot_be_a_name(self):
        # The resolver would stop at the NUL and answer for 127.0.0.1, where a port listens: the
        # run would then vouch for a host other than the one named.
        listening = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listening.close)
        listening.bind(("127.0.0.1", 0))
        listening.listen(16)
        port = listening.getsockname()[1]
        texts = self.run_with_server("127.0.0.1\0evil.example", port)
        self.assertIn("DNS resolve fail: lookup 127.0.0.1\\x00evil.example: the host name is not "
                      "valid: it holds \"\\x00\" at byte 10\n", texts)
        self.assert_verdict(texts, ["連接埠 %d 未能測試: 無法解析伺服器主機名稱\n" % port,
                                    "Port %d not tested: the server host name could not be resolved\n"
                                    % port])


if __name__ == "__main__":
    unittest.main()
