"""A whole run whose handshakes to the game port lose their first packet now and then: the run
must tell it as loss, never as a slow server.

The player's computer (192.168.1.10) sits behind its home router (192.168.1.1, and 203.0.113.1
on the far side), the game server is 203.0.113.10; each is a network namespace the test makes
and removes, with no route out of the lab. Once the window has begun, the server drops three in
ten of the SYNs that arrive for the game port, so some handshakes wait a second for their first
packet to be sent again. The ping stand-in takes most of the window, as ping does, and the
handshake series runs for as long as the tools do.
"""
import json
import os
import shutil
import subprocess
import time
import unittest

import e2e_lab  # its game server and its shell helper; its tests are not this file's
import harness
from e2e_lab import sh

GAME_PORT = 64717
SERVER = "203.0.113.10"
SERIES_SECONDS = 40  # the ping stand-in's time, and so the series'


@harness.posix_only("the namespaces run the Linux build; the Windows build's reading of lost "
                    "first packets has its own lab (SynLab.WindowsBuildUnderWine)")
@unittest.skipUnless(harness.is_root(), "network namespaces and capture need root")
@unittest.skipUnless(shutil.which("ip") and shutil.which("nft"), "needs iproute2 and nftables")
class SynLoss(harness.RunTest):
    def setUp(self):
        super().setUp()
        tag = str(os.getpid())
        self.ns = {role: "vopa-synloss-%s-%s" % (role, tag)
                   for role in ("player", "router", "server")}
        self.addCleanup(self._remove_namespaces)
        for ns in self.ns.values():
            sh("ip", "netns", "add", ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        for host, net, own in (("player", "192.168.1.", "10"), ("server", "203.0.113.", "10")):
            r, h = ("vsr%s%s" % (host[0], tag))[:15], ("vsh%s%s" % (host[0], tag))[:15]
            sh("ip", "link", "add", r, "netns", self.ns["router"], "type", "veth", "peer", "name",
               h, "netns", self.ns[host])
            sh("ip", "-n", self.ns["router"], "addr", "add", net + "1/24", "dev", r)
            sh("ip", "-n", self.ns[host], "addr", "add", net + own + "/24", "dev", h)
            sh("ip", "-n", self.ns["router"], "link", "set", r, "up")
            sh("ip", "-n", self.ns[host], "link", "set", h, "up")
            sh("ip", "-n", self.ns[host], "route", "add", "default", "via", net + "1")
        self.inside("router", "sysctl", "-qw", "net.ipv4.ip_forward=1")
        server = subprocess.Popen(["ip", "netns", "exec", self.ns["server"], "python3", "-c",
                                   e2e_lab.GAME_SERVER, SERVER, str(GAME_PORT)],
                                  stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self._stop, server)
        self.assertEqual(server.stdout.readline().strip(), b"ready")
        standin = subprocess.Popen(
            ["ip", "netns", "exec", self.ns["player"], "python3",
             os.path.abspath(harness.__file__), "serve", "IP:16:%s:%d" % (SERVER, GAME_PORT)],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self._stop, standin)

        class Proxy:
            url = standin.stdout.readline().decode().strip()
        self.proxy = Proxy()
        # Ping as it is: it takes its time, and loses nothing.
        ping = os.path.join(self.fake_tools, "ping")
        with open(ping, "w") as f:
            f.write("#!/bin/sh\nsleep %d\n" % SERIES_SECONDS
                    + "echo '50 packets transmitted, 50 received, 0% packet loss, time 49000ms'\n"
                    + "echo 'rtt min/avg/max/mdev = 0.050/0.080/0.120/0.010 ms'\n")
        os.chmod(ping, 0o755)

    def inside(self, role, *args):
        return sh("ip", "netns", "exec", self.ns[role], *args)

    def _stop(self, proc):
        proc.kill()
        proc.wait()
        proc.stdout.close()

    def _remove_namespaces(self):
        for ns in self.ns.values():
            sh("ip", "netns", "delete", ns, check=False)

    def test_lost_first_packets_are_loss_not_slowness(self):
        def window():
            # From the window's start, after the port's probe: three SYNs in ten are dropped.
            self.inside("server", "nft", "add", "table", "inet", "lab")
            self.inside("server", "nft", "add", "chain", "inet", "lab", "labinput",
                        "{ type filter hook input priority 0; }")
            self.inside("server", "nft", "add", "rule", "inet", "lab", "labinput", "tcp", "dport",
                        str(GAME_PORT), "tcp", "flags", "&", "(syn", "|", "ack)", "==", "syn",
                        "numgen", "random", "mod", "100", "<", "30", "counter", "drop")
            time.sleep(SERIES_SECONDS + 5)

        result = self.run_tool(self.proxy, interrupt_after="Start network test",
                               wrap=("ip", "netns", "exec", self.ns["player"]),
                               before_interrupt=window)
        self.assertEqual(result.status, 0, result.text())
        summary, closing = result.summary(), result.closing()
        print(closing)
        latency = summary["latency"]
        print(json.dumps(latency, ensure_ascii=False))
        print([(f["id"], f["severity"]) for f in summary["findings"]])

        self.assertEqual(len(latency), 1, latency)
        l = latency[0]
        self.assertEqual(l["address"], SERVER)
        self.assertGreaterEqual(l["attempts"], 15, l)
        self.assertGreater(l["lost_first_packets"], 0, l)
        self.assertGreaterEqual(l["syn_resends"], l["lost_first_packets"], l)
        self.assertEqual(l["syn_resends_estimated"], 0, l)  # Linux counts them on the socket
        self.assertGreaterEqual(l["max_ms"], 1000, l)  # the measured times keep their meaning
        self.assertLess(l["p95_ms_without_loss"], 200, l)
        ids = [f["id"] for f in summary["findings"]]
        self.assertIn("handshake_first_packet_lost", ids)
        self.assertNotIn("handshake_slow", ids)
        lost = next(f for f in summary["findings"] if f["id"] == "handshake_first_packet_lost")
        words = "%d of %d connections to the game server %s lost their first packet" % (
            l["lost_first_packets"], l["successes"], SERVER)
        self.assertIn(words, lost["en"])
        # The loss leads the closing lines; nothing there calls the server slow.
        self.assertIn(words, "\n".join(closing.splitlines()[:12]), closing)
        self.assertNotIn(" is slow", closing)


if __name__ == "__main__":
    unittest.main()
