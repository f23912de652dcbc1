"""Whole runs across a chain of routers that the test builds and removes: where the path loses
packets, and what the game's own connection went through, as the run tells it.

The program runs in node 0 (the player's computer), routers follow (node k is hop k), the game
server is the last node. Link i joins node i and node i + 1; a case picks its chain of links from
the tables below (`topology`), numbered as such a path is in the wild: the home network in
192.168.0.0/16, the provider's carrier-grade NAT in 100.64.0.0/10, its routers in 198.51.100.0/24,
the game's data centre in 203.0.113.0/24. Every address lives inside the lab's namespaces, which
have no route out. The routers only forward (no address translation): the reading sees nothing
but the addresses that answer. The descriptor stand-in serves inside node 0. While the window
runs, a stand-in game client in node 0 receives a small message from the server every 50 ms, as a
game does, so the capture holds a game connection.

The Windows build runs the same cases under Wine inside node 0: Wine's server is started there for
each run, so its sockets, its echoes and its capture (Wine's wpcap over libpcap) are the lab's.
"""
import datetime
import json
import os
import re
import shutil
import subprocess
import threading
import time
import unittest

import browser
import harness

GAME_PORT = 64717  # the port the capture records

# A link: (the address on its side nearer the player, the one on the far side, prefix length).
# Router k answers from the far side of link k - 1; the far side of the last link is the server.
HOME = ("192.168.1.10", "192.168.1.1", 24)         # the player's computer and home router
SECOND_HOME = ("192.168.0.2", "192.168.0.1", 24)   # a second home router in front (double NAT)
CGNAT = ("100.64.0.2", "100.64.0.1", 30)           # the provider's carrier-grade NAT
PROVIDER = [("198.51.100.%d" % (4 * i + 1), "198.51.100.%d" % (4 * i + 2), 30)
            for i in range(4)]                    # the provider's routers, one /30 each
DATA_CENTRE = ("203.0.113.1", "203.0.113.2", 30)   # the game's data centre router
SERVER_LINK = ("203.0.113.49", "203.0.113.50", 28)  # the game server

# Five hops: home router, carrier-grade NAT, a provider router, the data centre's, the server.
FIVE_HOPS = (HOME, CGNAT, PROVIDER[0], DATA_CENTRE, SERVER_LINK)
# Six hops: the same with two provider routers.
SIX_HOPS = (HOME, CGNAT, PROVIDER[0], PROVIDER[1], DATA_CENTRE, SERVER_LINK)


def topology(links):
    """The chain a test runs on, when not FIVE_HOPS."""
    def mark(test):
        test.links = links
        return test
    return mark


def jittery_link(link, mean_ms, spread_ms):
    """Link `link` of the chain holds every frame on its way back toward the player for a delay
    drawn anew for each, uniform in mean_ms +- spread_ms (tests/support/delay_line.py)."""
    def mark(test):
        test.delay_line = (link, mean_ms, spread_ms)
        return test
    return mark


DELAY_LINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support", "delay_line.py")


GAME_SERVER = r"""
import select, socket, sys, threading, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(64)
print("ready", flush=True)
def serve(c):
    # Games send each message at once rather than wait to fill a segment.
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    # Until the client goes: the run's own handshakes go at once, the game client stays and
    # says when it is done.
    try:
        while not select.select([c], [], [], 0)[0] or c.recv(65536):
            c.sendall(b"g" * 120)
            time.sleep(0.05)
    except OSError:
        pass
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
"""
GAME_CLIENT = r"""
import socket, sys, time
c = socket.create_connection((sys.argv[1], int(sys.argv[2])), 10)
# A client that talks sends its own small message every 50 ms as well.
talk = len(sys.argv) > 4 and sys.argv[4] == "talk"
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
c.settimeout(0.05 if talk else 1)
end = time.monotonic() + float(sys.argv[3])
next_word = time.monotonic()
while time.monotonic() < end:
    if talk and time.monotonic() >= next_word:
        c.sendall(b"p" * 20)
        next_word += 0.05
    try:
        if not c.recv(65536):
            break
    except TimeoutError:
        # The server's segments, or this side's ACKs, were lost and its retransmission backs off
        # for seconds: a game waits it out, and so the window keeps its length.
        continue
# A game that quits closes its connection in order: its end, then what the server still sends.
c.shutdown(socket.SHUT_WR)
c.settimeout(10)
try:
    while c.recv(65536):
        pass
except OSError:
    pass
c.close()
"""
# A game that cannot get in: it tries again every half second.
REFUSED_CLIENT = r"""
import socket, sys, time
end = time.monotonic() + float(sys.argv[3])
while time.monotonic() < end:
    try:
        socket.create_connection((sys.argv[1], int(sys.argv[2])), 2).close()
    except OSError:
        pass
    time.sleep(0.5)
"""
# A bulk download beside the game, on a port the capture does not record.
BULK_PORT = 5001
BULK_RECEIVER = r"""
import socket, sys, threading
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
# A receive buffer as large as the system allows, set before the connections are made, so their
# window lets the sender fill the line's queue as a big download does.
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(8)
print("ready", flush=True)
def drain(c):
    while c.recv(65536):
        pass
while True:
    c, _ = s.accept()
    threading.Thread(target=drain, args=(c,), daemon=True).start()
"""
# Four connections at once, as download managers and game launchers open.
BULK_SENDER = r"""
import socket, sys, threading, time
end = time.monotonic() + float(sys.argv[3])
def send():
    c = socket.create_connection((sys.argv[1], int(sys.argv[2])), 5)
    block = bytes(65536)
    while time.monotonic() < end:
        c.sendall(block)
    c.close()
streams = [threading.Thread(target=send) for _ in range(4)]
for t in streams:
    t.start()
for t in streams:
    t.join()
"""
# A player who has not started the game: the run's own handshakes are all the capture sees.
NO_GAME = r"""
import sys, time
time.sleep(float(sys.argv[3]))
"""
# The verdict's entry: the closing lines follow it.
VERDICT = re.compile(r"Port (connect success|\d+ seems closed: [^\n]*)\n")


def sh(*args, check=True):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=check)


def tshark_game_figures(capture):
    """The game connection as tshark marks it: the share of data frames re-sent, the silences of
    200 ms or more that a retransmission ended, and each side's longest silence (in seconds)."""
    fields = ["frame.time_epoch", "tcp.stream", "tcp.srcport", "tcp.len", "tcp.flags.syn",
              "tcp.analysis.retransmission", "tcp.analysis.fast_retransmission",
              "tcp.analysis.spurious_retransmission", "tcp.analysis.lost_segment"]
    out = subprocess.run(["tshark", "-n", "-r", capture, "-T", "fields", "-E", "separator=/t"]
                         + [a for f in fields for a in ("-e", f)],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    # The game connection is the stream with the most frames; the run's handshakes are short.
    rows = [line.split("\t") for line in out.stdout.decode().splitlines()]
    counts = {}
    for r in rows:
        counts[r[1]] = counts.get(r[1], 0) + 1
    game = max(counts, key=counts.get)
    data = resent = server_holes = 0
    stalls = []
    last, longest = {}, {}
    for r in rows:
        if r[1] != game:
            continue
        when, side = float(r[0]), r[2]
        retrans, fast, spurious = (r[5] == "1", r[6] == "1", r[7] == "1")
        server_holes += side == str(GAME_PORT) and len(r) > 8 and r[8] == "1"
        if int(r[3] or 0) > 0:
            data += 1
            resent += retrans or fast or spurious
        if side in last:
            longest[side] = max(longest.get(side, 0), when - last[side])
            if when - last[side] >= 0.2 and (retrans or fast):
                stalls.append(when - last[side])
        last[side] = when
    return {"resent_percent": 100.0 * resent / data if data else 0.0, "stalls": stalls,
            "frames": counts[game], "server_silence": longest.get(str(GAME_PORT), 0),
            "server_holes": server_holes}


@unittest.skipUnless(harness.is_root(), "network namespaces and capture need root")
@unittest.skipUnless(shutil.which("ip") and shutil.which("nft") and shutil.which("tshark"),
                     "needs iproute2, nftables and tshark")
class Lab(harness.RunTest):
    def setUp(self):
        super().setUp()
        case = getattr(self, self._testMethodName)
        self.links = getattr(case, "links", FIVE_HOPS)
        delayed = getattr(case, "delay_line", None)
        self.target = self.links[-1][1]
        nodes = len(self.links) + 1
        tag = str(os.getpid())
        self.ns = ["vopa-lab-%d-%s" % (n, tag) for n in range(nodes)]
        # The delay line's namespace, when a link has one: not a node of the chain, no hop.
        self.cable = "vopa-lab-cable-%s" % tag if delayed else None
        self.addCleanup(self._remove_namespaces)
        for ns in self.ns + ([self.cable] if self.cable else []):
            sh("ip", "netns", "add", ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        for i, (near, far, prefix) in enumerate(self.links):
            a, b = self.iface(i, "a"), self.iface(i, "b")
            if delayed and delayed[0] == i:
                self.lay_delay_line(i, delayed[1], delayed[2])
            else:
                sh("ip", "link", "add", a, "netns", self.ns[i], "type", "veth", "peer", "name",
                   b, "netns", self.ns[i + 1])
            sh("ip", "-n", self.ns[i], "addr", "add", "%s/%d" % (near, prefix), "dev", a)
            sh("ip", "-n", self.ns[i + 1], "addr", "add", "%s/%d" % (far, prefix), "dev", b)
            sh("ip", "-n", self.ns[i], "link", "set", a, "up")
            sh("ip", "-n", self.ns[i + 1], "link", "set", b, "up")
        sh("ip", "-n", self.ns[0], "route", "add", "default", "via", self.links[0][1])
        sh("ip", "-n", self.ns[-1], "route", "add", "default", "via", self.links[-1][0])
        for k in range(1, nodes - 1):
            self.inside(k, "sysctl", "-qw", "net.ipv4.ip_forward=1")
            # Routers answer every probe, as the kernel's own pace would look like loss.
            self.inside(k, "sysctl", "-qw", "net.ipv4.icmp_ratelimit=0")
            sh("ip", "-n", self.ns[k], "route", "add", "default", "via", self.links[k][1])
            if k > 1:  # back to the player, beyond the home router
                sh("ip", "-n", self.ns[k], "route", "add", self.links[0][0], "via",
                   self.links[k - 1][0])
        self.server = self.start(len(self.ns) - 1, GAME_SERVER, self.target, str(GAME_PORT))
        self.assertEqual(self.server.stdout.readline().strip(), b"ready")
        standin = subprocess.Popen(
            ["ip", "netns", "exec", self.ns[0], "python3", os.path.abspath(harness.__file__),
             "serve", "IP:16:%s:%d" % (self.target, GAME_PORT)],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self._stop, standin)

        class Proxy:
            url = standin.stdout.readline().decode().strip()
        self.proxy = Proxy()

    def iface(self, link, side):
        return ("vl%d%s%s" % (link, side, os.getpid()))[:15]

    def lay_delay_line(self, link, mean_ms, spread_ms):
        """Link `link` as two veth pairs through the delay line's namespace: each far end there is
        bridged with a TAP device, and the forwarder between the two TAP devices holds the frames
        going toward the player. Layer 2 only: the routers on either side see one link."""
        x, y = self.iface(link, "x"), self.iface(link, "y")        # the cable's veth ends
        tx, ty = self.iface(link, "t"), self.iface(link, "u")      # its TAP devices
        bx, by = self.iface(link, "p"), self.iface(link, "q")      # its bridges
        cable = ("ip", "-n", self.cable)
        sh("ip", "netns", "exec", self.cable, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
        sh("ip", "link", "add", self.iface(link, "a"), "netns", self.ns[link], "type", "veth",
           "peer", "name", x, "netns", self.cable)
        sh("ip", "link", "add", self.iface(link, "b"), "netns", self.ns[link + 1], "type", "veth",
           "peer", "name", y, "netns", self.cable)
        for tap, bridge, end in ((tx, bx, x), (ty, by, y)):
            sh(*cable, "tuntap", "add", "mode", "tap", "name", tap)
            sh(*cable, "link", "add", bridge, "type", "bridge")
            for port in (tap, end):
                sh(*cable, "link", "set", port, "master", bridge)
            for dev in (tap, end, bridge):
                sh(*cable, "link", "set", dev, "up")
        line = subprocess.Popen(["ip", "netns", "exec", self.cable, "python3", DELAY_LINE, ty, tx,
                                 str(mean_ms), str(spread_ms)],
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self._stop, line)
        self.assertEqual(line.stdout.readline().strip(), b"ready")

    def inside(self, node, *args):
        return sh("ip", "netns", "exec", self.ns[node], *args)

    def start(self, node, script, *args):
        proc = subprocess.Popen(["ip", "netns", "exec", self.ns[node], "python3", "-c", script]
                                + list(args), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self._stop, proc)
        return proc

    def rule(self, node, hook, rule):
        chain = "lab" + hook  # "forward" is a keyword, "labforward" is not
        self.inside(node, "nft", "add", "table", "inet", "lab")
        self.inside(node, "nft", "add", "chain", "inet", "lab", chain,
                    "{ type filter hook %s priority 0; }" % hook)
        self.inside(node, "nft", "add", "rule", "inet", "lab", chain, *rule.split())

    def _stop(self, proc):
        proc.kill()
        proc.wait()

    def _remove_namespaces(self):
        for ns in self.ns + ([self.cable] if self.cable else []):
            sh("ip", "netns", "delete", ns, check=False)

    def run_lab(self, seconds, client=GAME_CLIENT, during=None, args=()):
        """A whole run whose window lasts about `seconds`, with a stand-in game client (`client`:
        a script given the server's address, the game port and how long to play) in node 0 for
        most of it, with any further `args`; `during` is called once it plays. The summary and
        the closing lines."""
        def window():
            player = self.start(0, client, self.target, str(GAME_PORT), str(seconds - 3),
                                *args)
            time.sleep(2)
            if during:
                during()
            player.wait(seconds + 10)
            time.sleep(1)

        if harness.ON_WINE:  # its server, and with it every socket of the run, in node 0
            harness.end_wine_server(self.prefix)
        result = self.run_tool(self.proxy, interrupt_after="Start network test",
                               wrap=("ip", "netns", "exec", self.ns[0]), before_interrupt=window)
        self.assertEqual(result.status, 0, result.text())
        summary = result.summary()
        browser.check_first_screen(self, result.work, summary)
        out = result.text()
        # The closing lines: after the verdict's entry, before the exit prompt.
        closing = out[VERDICT.search(out).end():out.index("請按Enter關閉...")]
        print(closing)
        print(json.dumps(summary["path"], ensure_ascii=False))
        return summary, closing

    def run_with_game(self, seconds, during=None, talk=False):
        """run_lab() with the game client connected (sending its own messages too when it
        talks): also its one connection as the summary tells it and as tshark reads it."""
        summary, closing = self.run_lab(seconds, GAME_CLIENT, during,
                                        ("talk" if talk else "listen",))
        games = summary["connections"]["game"]
        self.assertEqual(len(games), 1, summary["connections"])
        print(json.dumps(games[0], ensure_ascii=False))
        capture = os.path.join(self.work, next(f["file"] for f in summary["connections"]["files"]
                                               if f["interface"] == self.captured(summary)))
        return summary, closing, games[0], tshark_game_figures(capture)

    def window_second(self, summary, wall):
        """The second of the run's window (as its timeline counts them) that a time.time() of
        the test falls in; the window's start is given to the second, so this is one off at most."""
        start = datetime.datetime.fromisoformat(summary["run"]["start"]).timestamp()
        return int(wall - start)

    ANY = object()  # assert_diagnosis: not looked at

    def assert_diagnosis(self, summary, closing, cause, trouble=ANY, player_side=ANY, hop=ANY,
                         when=ANY, slack=3, next_mentions=()):
        """The run's diagnosis names `cause` and `trouble`, on the player's side or not, at the
        hop (where.hop), and when: a list of (first second, last second) of the window, each end
        within `slack` seconds. Its pair leads the closing lines, its next step (naming one of
        `next_mentions` at least) is said once, and home-network advice is never given for a
        cause beyond the player's side."""
        self.assertIn("diagnosis", summary, "the run gives no diagnosis")
        d = summary["diagnosis"]
        shown = json.dumps(d, ensure_ascii=False)
        self.assertEqual(d["cause"], cause, shown)
        if trouble is not self.ANY:
            self.assertEqual(d["trouble"], trouble, shown)
        if player_side is not self.ANY:
            self.assertIs(d["player_side"], player_side, shown)
        if hop is not self.ANY:
            self.assertIsNotNone(d["where"], shown)
            self.assertEqual(d["where"]["hop"], hop, shown)
        if when is not self.ANY:
            # One stretch planted may read as a few with a quiet second between: together they
            # cover it.
            self.assertTrue(d["when"], shown)
            self.assertLessEqual(abs(d["when"][0]["from_second"] - when[0][0]), slack,
                                 (shown, when))
            self.assertLessEqual(abs(d["when"][-1]["to_second"] - when[-1][1]), slack,
                                 (shown, when))
        lines = closing.splitlines()
        self.assertEqual(lines[:2], [d["zh"], d["en"]], closing)
        if cause == "no_cause_found":
            self.assertEqual(lines[:2], ["沒有發現會影響遊戲連線的問題",
                                         "No problem that would affect the game's connection was "
                                         "found"], closing)
        elif d["trouble"] == "not_judged":
            self.assertTrue(lines[0].startswith("無法判斷："), closing)
            self.assertTrue(lines[1].startswith("Could not be judged: "), closing)
        elif cause == "cannot_tell":
            self.assertTrue(lines[0].startswith("無法確定是哪一邊的問題："), closing)
            self.assertTrue(lines[1].startswith("Whose side it is cannot be told: "), closing)
        elif d["player_side"] is False:
            self.assertTrue(lines[0].startswith("不是您這邊的問題："), closing)
            self.assertTrue(lines[1].startswith("Not your side: "), closing)
            for home_advice in ("Restart your router", "network cable"):
                self.assertNotIn(home_advice, closing)
        elif d["player_side"] is True:
            self.assertTrue(lines[0].startswith("問題在您這邊："), closing)
            self.assertTrue(lines[1].startswith("On your side: "), closing)
        step = d["next_step"]
        if cause != "no_cause_found":
            self.assertEqual(closing.count(step["en"]), 1, (step, closing))
            self.assertEqual(closing.count(step["zh"]), 1, (step, closing))
        if next_mentions:
            self.assertTrue(any(words in step["en"] for words in next_mentions), step)
        found = [f["id"] for f in summary["findings"]]
        if cause != "no_cause_found":
            self.assertNotIn("no_problem", found, summary["findings"])

    def assert_counted_on_the_home_link(self, summary):
        """The traffic counters are the home link's: named as the link is, or under Wine (which
        names them by the interface's index) read without error."""
        load = summary["interface_load"]
        if harness.ON_WINE:
            self.assertEqual((bool(load["interface"]), load["error"]), (True, None), load)
        else:
            self.assertEqual(load["interface"], self.iface(0, "a"), load)

    def captured(self, summary):
        """The player's link as the capture names it: the interface itself, or under Wine the
        device whose description it is."""
        if not harness.ON_WINE:
            return self.iface(0, "a")
        return next(c["interface"] for c in summary["capture"]["interfaces"]
                    if c["description"] == self.iface(0, "a"))

    def assert_loss_read(self, summary, closing, reading, finding, words):
        """The path's reading has the fields of `reading`, its finding `finding` leads the run,
        and its English sentence, with `words`, is the first pair of the closing lines."""
        path = summary["path"]
        self.assertIsNone(path["error"], path)
        self.assertEqual(len(path["hops"]), len(self.links), path)
        for field, value in reading.items():
            self.assertEqual(path["reading"][field], value, (field, path["reading"]))
        found = [f["id"] for f in summary["findings"]]
        self.assertEqual(found[0], finding, summary["findings"])
        self.assertIn(words, closing.splitlines()[1], closing)
        self.assertEqual(closing.count(words), 1, closing)

    def test_loss_behind_the_gateway_is_placed_at_hop_2_and_named(self):
        # Three echoes in ten dropped on their way from router 1 to router 2 (to hop 2 and
        # beyond), one in twenty of the game client's segments there, and one in twenty of the
        # game server's segments on their way back, so the game's connection re-sends. (Three
        # in ten of the client's acknowledgements too would now and then hold the server in its
        # back-off for most of the window, with too little data left to read.)
        self.rule(1, "forward", "oifname %s icmp type echo-request numgen random mod 100 < 30 drop"
                  % self.iface(1, "a"))
        self.rule(1, "forward", "oifname %s tcp dport %d numgen random mod 100 < 5 drop"
                  % (self.iface(1, "a"), GAME_PORT))
        self.rule(1, "forward", "oifname %s tcp sport %d numgen random mod 100 < 5 drop"
                  % (self.iface(0, "b"), GAME_PORT))
        summary, closing, game, tshark = self.run_with_game(60)

        path = summary["path"]
        self.assertIsNone(path["error"], path)
        self.assertEqual(path["target"], self.target)
        self.assertEqual([h["hop"] for h in path["hops"]], [1, 2, 3, 4, 5], path)
        self.assertEqual(path["hops"][0]["loss_percent"], 0, path)
        for hop in path["hops"][1:]:
            self.assertGreater(hop["sent"], 45, hop)
            self.assertTrue(10 <= hop["loss_percent"] <= 55, hop)
        self.assertEqual(path["reading"]["loss_starts"], "provider", path)
        self.assertEqual(path["reading"]["loss_from_hop"], 2, path)
        # The plain-words finding is among the leading pairs, names the hop, and is said once.
        self.assertIn("path_loss_provider", [f["id"] for f in summary["findings"]])
        words = "lost from hop 2 (100.64.0.1) on: the trouble is at your internet provider"
        self.assertIn(words, "\n".join(closing.splitlines()[:12]))
        self.assertEqual(closing.count(words), 1, closing)

        # The game's connection re-sent: the analyser's figures are tshark's on the same file.
        self.assertGreater(game["resent_percent"], 0, game)
        self.assertAlmostEqual(game["resent_percent"], tshark["resent_percent"], delta=0.01)
        self.assertEqual(game["stalls"], len(tshark["stalls"]))
        self.assertEqual(game["frames"]["client"] + game["frames"]["server"], tshark["frames"])
        self.assertAlmostEqual(game["longest_silence_s"]["server"], tshark["server_silence"],
                               delta=0.001)
        # The server's segments dropped on the way back never reach the capture: each hole that
        # tshark marks is one of them (a resend that fills two holes at once counts one), and the
        # finding says which way the loss is.
        to_client = game["loss"]["to_client"]
        self.assertGreaterEqual(to_client["missing"], 0.9 * tshark["server_holes"], game)
        self.assertTrue(2 <= to_client["percent"] <= 10, game)
        self.assertIn("game_loss_from_server", [f["id"] for f in summary["findings"]])
        # The game's troubles fall in the seconds when hop 2 loses packets: the run never calls
        # the path clean, and when the troubles are apart enough to count (the server's back-off
        # can make one long freeze of them), it says they came with hop 2's loss.
        found = {f["id"]: f for f in summary["findings"]}
        self.assertNotIn("game_trouble_path_clean", found)
        together = found.get("game_trouble_with_path_loss")
        if game["freeze"]["longest_s"] < 10:
            self.assertIsNotNone(together, summary["findings"])
        if together:
            self.assertEqual(together["figures"]["hop"], "2", together)
            self.assertIn("while hop 2 (100.64.0.1) was losing packets", together["en"])
        self.assertTrue(any(t["game"]["resent"] or t["game"]["missing"] or t["game"]["freeze"]
                            for t in summary["timeline"]))
        self.assertTrue(any(t["loss_hop"]["sent"] > t["loss_hop"]["received"]
                            for t in summary["timeline"] if t["loss_hop"]))
        self.assert_diagnosis(summary, closing, "provider", trouble="loss", player_side=False,
                              hop=2)

    def test_a_clean_path_ends_with_the_clean_pair(self):
        summary, closing, game, tshark = self.run_with_game(12)
        self.assertEqual(summary["path"]["reading"]["loss_starts"], "clean", summary["path"])
        self.assertNotIn("problem", [f["severity"] for f in summary["findings"]], summary["findings"])
        self.assertIn("no_problem", [f["id"] for f in summary["findings"]])
        self.assertIn("沒有發現會影響遊戲連線的問題\n"
                      "No problem that would affect the game's connection was found\n", closing)
        self.assertIn("Path: 5 hops, no loss,", closing)
        self.assertEqual(game["resent_percent"], 0, game)
        self.assertEqual(game["ended_by"], "client_fin", game)
        # The home link as the system describes it: the veth to the home router, which has no
        # hardware of its own (Wine calls every such link Ethernet), and the router as the
        # gateway.
        link = summary["link"]
        self.assertEqual((link["target"], link["interface"], link["kind"], link["mtu"],
                          link["gateway"], link["wifi"], link["error"]),
                         (self.target, self.iface(0, "a"),
                          "ethernet" if harness.ON_WINE else "virtual", 1500, "192.168.1.1", None,
                          None), link)
        found = [f["id"] for f in summary["findings"]]
        for quiet in ("game_trouble_with_path_loss", "game_trouble_path_clean",
                      "other_traffic_slows_game"):
            self.assertNotIn(quiet, found)
        # Every second of the window has its entry, the game's messages among them.
        timeline = summary["timeline"]
        self.assertEqual([t["second"] for t in timeline], list(range(len(timeline))))
        self.assertGreaterEqual(len(timeline), 10)
        self.assertTrue(any(t["game"]["bytes_from_server"] > 0 for t in timeline), timeline)
        self.assertTrue(any(t["handshakes"] > 0 for t in timeline), timeline)
        self.assert_counted_on_the_home_link(summary)
        self.assertTrue(all(t["interface"] for t in timeline[:-1]), timeline)
        self.assert_diagnosis(summary, closing, "no_cause_found", trouble="none",
                              player_side=None)

    def home_link_of_4_mbit_with_a_deep_queue(self):
        """The home router sends toward the player at 4 Mbit/s through a token bucket whose queue
        holds 400 ms, as a home line's modem does."""
        self.inside(1, "tc", "qdisc", "add", "dev", self.iface(0, "b"), "root", "tbf", "rate",
                    "4mbit", "burst", "32kbit", "latency", "400ms")

    def download(self, seconds, node=0):
        """A bulk download from the server's node to node `node` (the player's computer unless
        told), as fast as it goes, for `seconds`, on a port the capture does not record."""
        address = self.links[node][0]
        for k in range(node + 2, len(self.ns) - 1):  # the routers beyond know the way back
            sh("ip", "-n", self.ns[k], "route", "replace", address, "via", self.links[k - 1][0])
        receiver = self.start(node, BULK_RECEIVER, address, str(BULK_PORT))
        self.assertEqual(receiver.stdout.readline().strip(), b"ready")
        self.start(len(self.ns) - 1, BULK_SENDER, address, str(BULK_PORT), str(seconds))

    def test_a_download_that_fills_the_home_line_slows_the_game(self):
        self.home_link_of_4_mbit_with_a_deep_queue()
        began = []

        def download():
            time.sleep(8)
            began.append(time.time())
            self.download(15)

        summary, closing = self.run_lab(40, during=download)
        timeline = summary["timeline"]
        busy = [t for t in timeline if t["interface"]
                and (t["interface"]["bytes_in"] + t["interface"]["bytes_out"]) * 8 > 3e6]
        self.assertGreaterEqual(len(busy), 8, timeline)
        slow = [t["server"]["mean_ms"] for t in busy if t["server"] and t["server"]["mean_ms"]]
        self.assertGreater(sorted(slow)[len(slow) // 2], 100, busy)
        found = next(f for f in summary["findings"] if f["id"] == "other_traffic_slows_game")
        self.assertEqual(found["figures"]["measured_to"], "server", found)
        self.assertIn("Traffic of other devices on the same network is not visible", found["en"])
        first = self.window_second(summary, began[0])
        self.assert_diagnosis(summary, closing, "home_line_own_traffic", trouble="latency",
                              player_side=True, when=[(first, first + 15)])

    def test_the_same_home_line_without_a_download_is_not_slowed(self):
        self.home_link_of_4_mbit_with_a_deep_queue()
        summary, closing = self.run_lab(20)
        self.assertNotIn("other_traffic_slows_game", [f["id"] for f in summary["findings"]])
        self.assertFalse([t for t in summary["timeline"] if t["interface"]
                          and (t["interface"]["bytes_in"] + t["interface"]["bytes_out"]) * 8
                          > 3e6], summary["timeline"])
        self.assert_diagnosis(summary, closing, "no_cause_found", trouble="none",
                              player_side=None)

    def test_a_blackout_shows_as_the_servers_longest_silence(self):
        # The server's data stops at router 2 for 2.8 s. The capture beside the player never saw
        # the segments lost on the way, so the first that arrives afterwards (the server's
        # retransmission, after its back-off of 0.2 + 0.4 + 0.8 + 1.6 s of its time-out, which is
        # a little over 0.2 s) is new to it: a silence of the blackout and at most the server's
        # last back-off, which tshark does not mark as a retransmission either. The blackout ends
        # well before that fourth retransmission, so it passes even when the machine is slow.
        began = []

        def blackout():
            self.rule(2, "forward", "tcp sport %d drop" % GAME_PORT)
            began.append(time.time())
            time.sleep(2.8)
            self.inside(2, "nft", "delete", "table", "inet", "lab")

        summary, closing, game, tshark = self.run_with_game(14, during=blackout)
        self.assertEqual(summary["path"]["reading"]["loss_starts"], "clean", summary["path"])
        self.assertIn("Path: 5 hops, no loss,", closing)
        silence = game["longest_silence_s"]["server"]
        self.assertTrue(2.8 <= silence <= 2.8 + 1.6 + 0.4, game)
        self.assertAlmostEqual(silence, tshark["server_silence"], delta=0.001)
        self.assertEqual(game["stalls"], len(tshark["stalls"]), (game, tshark))
        self.assertAlmostEqual(game["resent_percent"], tshark["resent_percent"], delta=0.01)
        # The player waited for the server all that time: the freeze is the server's silence.
        self.assertEqual(game["freeze"]["silent"], "server", game)
        self.assertAlmostEqual(game["freeze"]["longest_s"], silence, delta=0.001)
        shown = ("%.1f" % silence).removesuffix(".0")
        self.assertIn("longest freeze %s s (the game server sent nothing)" % shown, closing)
        first = self.window_second(summary, began[0])
        self.assert_diagnosis(summary, closing, "game_server", trouble="freeze",
                              player_side=False, when=[(first, first + 3)])

    def test_loss_each_way_on_the_game_connection_is_named_by_direction(self):
        # One in sixteen of the game's segments dropped each way at the home router; the echoes
        # pass, so only the game's own connection shows it.
        self.rule(1, "forward", "oifname %s tcp sport %d numgen random mod 100 < 6 drop"
                  % (self.iface(0, "b"), GAME_PORT))
        self.rule(1, "forward", "oifname %s tcp dport %d numgen random mod 100 < 6 drop"
                  % (self.iface(1, "a"), GAME_PORT))
        summary, closing, game, tshark = self.run_with_game(30, talk=True)
        ids = [f["id"] for f in summary["findings"]]
        print(ids)
        to_server, to_client = game["loss"]["to_server"], game["loss"]["to_client"]
        self.assertGreater(to_client["data_frames"], 300, game)
        self.assertGreater(to_server["data_frames"], 300, game)
        self.assertTrue(2 < to_client["percent"] <= 12, game)
        self.assertTrue(2 < to_server["percent"] <= 15, game)
        self.assertGreaterEqual(to_client["missing"], 0.9 * tshark["server_holes"], game)
        self.assertIn("game_loss_from_server", ids)
        self.assertIn("game_loss_to_server", ids)
        self.assertIn("The game server's data to you is being lost", closing)

    def test_a_server_that_falls_silent_is_the_freeze(self):
        # The server's answers stop at router 2 for 3 s while the game client keeps talking: the
        # client's data stands unanswered, and the server is the side that went silent.
        began = []

        def blackout():
            self.rule(2, "forward", "tcp sport %d drop" % GAME_PORT)
            began.append(time.time())
            time.sleep(3)
            self.inside(2, "nft", "delete", "table", "inet", "lab")

        summary, closing, game, tshark = self.run_with_game(14, during=blackout, talk=True)
        freeze = game["freeze"]
        self.assertEqual(freeze["silent"], "server", game)
        # The freeze runs from the client's first message the server no longer answers to the
        # server's first frame after the path opens: each end can be off the blackout's own by up
        # to one 50 ms turn of the client (2.979 s was seen), and the server's backed-off resend
        # may come 1.6 s late.
        self.assertTrue(3.0 - 0.1 <= freeze["longest_s"] <= 3.0 + 1.6 + 0.4, game)
        stalled = next(f for f in summary["findings"] if f["id"] == "game_stalled")
        self.assertEqual(stalled["figures"]["silent_side"], "server", stalled)
        self.assertIn("the game server sent nothing while this computer waited for it",
                      "\n".join(closing.splitlines()[:12]))
        first = self.window_second(summary, began[0])
        self.assert_diagnosis(summary, closing, "game_server", trouble="freeze",
                              player_side=False, when=[(first, first + 3)])


    # The path cases below lose echo requests only, on the way into one hop: the game's own
    # connection stays whole, so what leads the run is the path's finding. The product probes
    # each hop about once a second, so a half of them is lost: at that share and some thirty
    # probes a hop, the start is read right and shown at its own hop in all but about two of a
    # thousand simulated runs (at 10 %, one in four goes wrong).
    def lose_echoes_into(self, hop, percent):
        self.rule(hop - 1, "forward", "oifname %s icmp type echo-request numgen random mod 100 < %d "
                  "drop" % (self.iface(hop - 1, "a"), percent))

    @topology(SIX_HOPS)
    def test_loss_in_the_middle_of_the_provider_is_the_providers_by_its_address(self):
        # Two hops before the server: a reading by position alone took it for the data centre.
        self.lose_echoes_into(4, 50)
        summary, closing = self.run_lab(30)
        self.assert_loss_read(
            summary, closing,
            {"loss_starts": "provider", "loss_from_hop": 4, "by": "address"}, "path_loss_provider",
            "are lost from hop 4 (198.51.100.6) on: the trouble is at your internet provider")
        owners = [(h["owner"], h["owner_by"]) for h in summary["path"]["hops"]]
        self.assertEqual(owners, [("own network", "address")] + [("provider", "address")] * 3
                         + [("near server", "address")] * 2)
        self.assert_diagnosis(summary, closing, "provider", trouble="loss", player_side=False,
                              hop=4)

    def test_loss_on_the_data_centres_link_is_near_the_server_by_its_address(self):
        self.lose_echoes_into(4, 50)
        summary, closing = self.run_lab(30)
        self.assert_loss_read(
            summary, closing,
            {"loss_starts": "near server", "loss_from_hop": 4, "by": "address"},
            "path_loss_near_server",
            "are lost from hop 4 (203.0.113.2) on: the trouble is near the game server")
        self.assert_diagnosis(summary, closing, "data_centre", trouble="loss", player_side=False,
                              hop=4)

    @topology(SIX_HOPS)
    def test_a_router_limiting_its_answers_inside_the_loss_leaves_its_start(self):
        # Hop 4 answers some ten probes a minute (of the sixty sent to it): far more lost than
        # the server loses. Its own share is then clear of the others' even at a probe a second;
        # the shares of the hops that really lose, 30 % here, need the longer window to stay
        # apart from it and from nothing (about two in a thousand simulated runs misread at
        # 60 s, one in four at 10 % over 30 s).
        self.lose_echoes_into(3, 30)
        self.rule(4, "output", "icmp type time-exceeded limit rate over 10/minute drop")
        summary, closing = self.run_lab(60)
        self.assert_loss_read(
            summary, closing,
            {"loss_starts": "provider", "loss_from_hop": 3, "by": "address"}, "path_loss_provider",
            "are lost from hop 3 (198.51.100.2) on: the trouble is at your internet provider")
        self.assertIn(4, summary["path"]["reading"]["rate_limited_hops"], summary["path"])
        self.assert_diagnosis(summary, closing, "provider", trouble="loss", player_side=False,
                              hop=3)

    def test_a_refused_game_is_counted_as_refused_behind_the_closed_port(self):
        # Nothing listens on the game port: the server answers every attempt's SYN with a reset.
        self._stop(self.server)
        summary, closing = self.run_lab(15, REFUSED_CLIENT)
        connections = summary["connections"]
        refused = connections["game_refused_attempts"]
        self.assertGreaterEqual(refused, 5, connections)
        self.assertEqual([c["ended_by"] for c in connections["game"]], ["refused"] * refused)
        findings = summary["findings"]
        self.assertEqual(findings[0]["id"], "port_closed", findings)
        self.assertEqual(findings[0]["figures"]["game_refused_attempts"], str(refused), findings)
        self.assertNotIn("game_reset_by_server", [f["id"] for f in findings], findings)
        self.assertIn("the game server's port %d cannot be reached: %s refused the connection"
                      % (GAME_PORT, self.target), closing.splitlines()[1], closing)
        self.assertNotIn("cut off by the server", closing)
        self.assert_diagnosis(summary, closing, "game_port", trouble="closed", player_side=False)

    def test_the_link_and_the_counters_follow_the_address_that_accepted(self):
        # The server's name gives first an address that refuses the game port (nothing listens
        # on it), then the one that accepts: the link, the traffic counters and the path watch
        # all follow the one the game's connections go to.
        refusing = "203.0.113.51"
        sh("ip", "-n", self.ns[-1], "addr", "add", refusing + "/28", "dev",
           self.iface(len(self.links) - 1, "b"))
        # ip netns exec puts this file over /etc/hosts inside node 0 alone.
        etc = os.path.join("/etc/netns", self.ns[0])
        os.makedirs(etc)
        self.addCleanup(shutil.rmtree, etc)
        with open(os.path.join(etc, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n%s vopa-lab-game\n%s vopa-lab-game\n"
                    % (refusing, self.target))
        standin = subprocess.Popen(
            ["ip", "netns", "exec", self.ns[0], "python3", os.path.abspath(harness.__file__),
             "serve", "IP:16:vopa-lab-game:%d" % GAME_PORT],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self._stop, standin)
        self.proxy.url = standin.stdout.readline().decode().strip()
        summary, _ = self.run_lab(10)
        self.assertEqual([(p["address"], p["outcome"]) for p in summary["probes"]],
                         [(refusing, "refused"), (self.target, "connected")], summary["probes"])
        self.assertEqual(summary["link"]["target"], self.target, summary["link"])
        self.assertEqual(summary["path"]["target"], self.target, summary["path"])
        self.assert_counted_on_the_home_link(summary)
        self.assertEqual(summary["link"]["interface"], self.iface(0, "a"), summary["link"])

    def go_dark(self, nodes, seconds):
        """Every packet into and out of each of `nodes` dropped for `seconds`, as when a line is
        cut: time.time() when the first node went dark and when the last came back."""
        ruleset = ("table inet dark {\n"
                   " chain darkin { type filter hook prerouting priority -300; drop; }\n"
                   " chain darkout { type filter hook output priority -300; drop; }\n}\n")
        began = time.time()
        for node in nodes:
            subprocess.run(["ip", "netns", "exec", self.ns[node], "nft", "-f", "-"],
                           input=ruleset.encode(), check=True)
        time.sleep(seconds)
        for node in nodes:
            self.inside(node, "nft", "delete", "table", "inet", "dark")
        return began, time.time()

    def dark_seconds(self, timeline, probed):
        """The seconds of the timeline in which every probe to `probed` ("first_hop", "server")
        was lost."""
        return [t["second"] for t in timeline
                if t[probed] and t[probed]["sent"] > 0 and t[probed]["received"] == 0]

    def test_the_providers_router_losing_is_not_the_players_side(self):
        # As the demo's lossy run has it: the provider's carrier-grade NAT drops a fifth of the
        # echo requests on their way to its next router (so hop 3 and beyond lose) and a tenth of
        # the game's segments, each way.
        on, back = self.iface(2, "a"), self.iface(1, "b")
        self.rule(2, "forward", "oifname %s icmp type echo-request numgen random mod 100 < 20 drop"
                  % on)
        self.rule(2, "forward", "oifname %s tcp dport %d numgen random mod 100 < 10 drop"
                  % (on, GAME_PORT))
        self.rule(2, "forward", "oifname %s tcp sport %d numgen random mod 100 < 10 drop"
                  % (back, GAME_PORT))
        summary, closing, game, tshark = self.run_with_game(60)
        hops = summary["path"]["hops"]
        self.assertEqual([h["loss_percent"] for h in hops[:2]], [0, 0], hops)
        for hop in hops[2:]:
            self.assertGreater(hop["sent"], 45, hop)
            # About a fifth of some 58 probes, whose spread is 5 points: 3-40 % is over three
            # spreads either side.
            self.assertTrue(3 <= hop["loss_percent"] <= 40, hop)
        self.assertTrue(4 <= game["loss"]["to_client"]["percent"] <= 20, game)
        self.assert_diagnosis(summary, closing, "provider", trouble="loss", player_side=False,
                              hop=3)

    def test_another_device_filling_the_home_line_is_named_so(self):
        # The home line behind the home router: 4 Mbit/s toward it through a queue 400 ms deep.
        # The home router itself downloads for 40 s, standing in for another device at home: this
        # computer's own traffic stays small, hop 1 stays as it was, from hop 2 on the round trip
        # waits in the full queue.
        self.inside(2, "tc", "qdisc", "add", "dev", self.iface(1, "b"), "root", "tbf", "rate",
                    "4mbit", "burst", "32kbit", "latency", "400ms")
        download = {}

        def other_device():
            time.sleep(8)
            download["from"] = time.time()
            self.download(40, node=1)
            download["to"] = time.time() + 40

        summary, closing = self.run_lab(60, during=other_device)
        timeline = summary["timeline"]
        first = self.window_second(summary, download["from"])
        last = self.window_second(summary, download["to"])
        full = [t["server"]["mean_ms"] for t in timeline if first + 3 <= t["second"] <= last - 3
                and t["server"] and t["server"]["mean_ms"]]
        self.assertGreaterEqual(len(full), 25, timeline)
        # The queue holds up to 400 ms; the download's streams back off now and then and it
        # drains for a moment (medians of 182-253 ms were seen).
        self.assertTrue(100 <= sorted(full)[len(full) // 2] <= 450, full)
        quiet = [t["server"]["mean_ms"] for t in timeline if t["second"] < first - 1
                 and t["server"] and t["server"]["mean_ms"]]
        self.assertTrue(quiet and max(quiet) < 30, quiet)
        home = [t["first_hop"]["mean_ms"] for t in timeline
                if t["first_hop"] and t["first_hop"]["mean_ms"]]
        self.assertGreater(len(home), 40, timeline)
        self.assertLess(max(home), 30, home)
        self.assertFalse([t for t in timeline if t["interface"] and
                          (t["interface"]["bytes_in"] + t["interface"]["bytes_out"]) * 8 > 5e5],
                         timeline)
        self.assert_diagnosis(summary, closing, "home_line_other_device", trouble="latency",
                              player_side=True, hop=2, when=[(first, last)],
                              next_mentions=("ause", "QoS"))

    @jittery_link(2, 40, 30)
    def test_jitter_on_a_provider_link_is_named_at_the_hop_after_it(self):
        # Between the carrier-grade NAT and the provider's next router every frame toward the
        # player waits 10-70 ms; hops 1 and 2 are before it.
        summary, closing, game, tshark = self.run_with_game(40)
        hops = summary["path"]["hops"]
        for hop in hops:
            self.assertEqual(hop["loss_percent"], 0, hop)
        for hop in hops[:2]:
            self.assertLess(hop["worst_ms"], 10, hop)
        for hop in hops[2:]:
            self.assertTrue(25 <= hop["mean_ms"] <= 60, hop)
            self.assertTrue(8 <= hop["stdev_ms"] <= 25, hop)
            self.assertGreaterEqual(hop["best_ms"], 9, hop)
            self.assertGreaterEqual(hop["worst_ms"] - hop["best_ms"], 35, hop)
        self.assertEqual(game["resent_percent"], 0, game)
        self.assert_diagnosis(summary, closing, "provider", trouble="jitter", player_side=False,
                              hop=3)

    def assert_outage(self, summary, game, dark, from_hop):
        """Facts of a run whose path went dark from hop `from_hop` on in `dark` (time.time() of
        its start and end): the timeline's probes to the server (and to hop 1, when it went dark
        too) are all lost in some five seconds in a row then and hardly any outside, and the game
        froze. The first and last dark second of the timeline."""
        first, last = (self.window_second(summary, t) for t in dark)
        timeline = summary["timeline"]

        def stretch(probed):
            lost = self.dark_seconds(timeline, probed)
            self.assertTrue(4 <= len(lost) <= 6, (probed, lost, first, last))
            self.assertEqual(lost, list(range(lost[0], lost[-1] + 1)), (probed, lost))
            self.assertTrue(first - 1 <= lost[0] and lost[-1] <= last + 1,
                            (probed, lost, first, last))
            return lost

        # Each hop is probed once a second, each at its own moment in it: the stretches of two
        # hops may be a second apart at either end.
        lost = stretch("server")
        if from_hop == 1:
            home = stretch("first_hop")
            lost = sorted(set(lost) | set(home))
        else:
            self.assertEqual(self.dark_seconds(timeline, "first_hop"), [], timeline)
        for probed in ("server", "first_hop"):
            outside = [t[probed] for t in timeline
                       if t[probed] and not lost[0] - 1 <= t["second"] <= lost[-1] + 1]
            self.assertLessEqual(sum(p["sent"] - p["received"] for p in outside), 2, outside)
        self.assertGreaterEqual(game["freeze"]["longest_s"], 4, game)
        return lost[0], lost[-1]

    def assert_dark_from(self, summary, hop, first, last):
        """The path's reading has one dark stretch, from `hop` on, in about those seconds, and
        the hops' steady loss leaves it out."""
        reading = summary["path"]["reading"]
        self.assertEqual(len(reading["dark"]), 1, reading)
        dark = reading["dark"][0]
        self.assertEqual(dark["from_hop"], hop, reading)
        self.assertLessEqual(abs(dark["from_second"] - first), 1, (reading, first, last))
        self.assertLessEqual(abs(dark["to_second"] - last), 1, (reading, first, last))
        # The hops' own figures count every probe; the reading of steady loss leaves the dark
        # seconds out, so the path reads clean and no loss finding speaks of it.
        self.assertEqual(reading["loss_starts"], "clean", reading)
        found = [f["id"] for f in summary["findings"]]
        for loss in ("path_loss_own_network", "path_loss_provider", "path_loss_near_server",
                     "path_loss_unplaced", "path_loss_slight"):
            self.assertNotIn(loss, found, summary["findings"])

    def test_every_link_going_dark_is_an_outage_from_hop_1(self):
        dark = []
        summary, closing, game, tshark = self.run_with_game(
            60, during=lambda: (time.sleep(26), dark.extend(self.go_dark(range(1, len(self.ns)),
                                                                         5))))
        first, last = self.assert_outage(summary, game, dark, 1)
        self.assert_diagnosis(summary, closing, "own_network", trouble="outage", player_side=True,
                              hop=1, when=[(first, last)], slack=1)
        self.assert_dark_from(summary, 1, first, last)

    def test_the_provider_going_dark_is_an_outage_from_its_hop(self):
        dark = []
        summary, closing, game, tshark = self.run_with_game(
            60, during=lambda: (time.sleep(26), dark.extend(self.go_dark(range(3, len(self.ns)),
                                                                         5))))
        first, last = self.assert_outage(summary, game, dark, 3)
        self.assert_diagnosis(summary, closing, "provider", trouble="outage", player_side=False,
                              hop=3, when=[(first, last)], slack=1)
        self.assert_dark_from(summary, 3, first, last)

    def test_without_the_game_nothing_is_called_fine(self):
        summary, closing = self.run_lab(15, NO_GAME)
        self.assertEqual(summary["connections"]["game"], [], summary["connections"])
        self.assertTrue(any(t["handshakes"] > 0 for t in summary["timeline"]), summary["timeline"])
        self.assert_diagnosis(summary, closing, "cannot_tell", trouble="not_judged",
                              player_side=None)

    def test_loss_on_the_players_own_link_is_the_own_network(self):
        # One in ten echo requests lost on the player's own link, and one in ten of the answers
        # coming back over it: every hop loses about a fifth, from hop 1 on.
        home = self.iface(0, "b")
        self.rule(1, "prerouting", "iifname %s icmp type echo-request numgen random mod 100 < 10 "
                  "drop" % home)
        self.rule(1, "postrouting", "oifname %s icmp type { echo-reply, time-exceeded } numgen "
                  "random mod 100 < 10 drop" % home)
        summary, closing = self.run_lab(60)
        for hop in summary["path"]["hops"]:
            self.assertGreater(hop["sent"], 45, hop)
            # About a fifth of some 58 probes, whose spread is 5 points: 3-40 % is over three
            # spreads either side.
            self.assertTrue(3 <= hop["loss_percent"] <= 40, hop)
        self.assert_diagnosis(summary, closing, "own_network", trouble="loss", player_side=True,
                              hop=1)


if __name__ == "__main__":
    unittest.main()
