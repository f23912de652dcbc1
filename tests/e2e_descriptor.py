"""A run that cannot fetch the server descriptor, end to end, inside network namespaces the test
makes and removes: with no network, a resolver that does not answer, a name that does not exist,
the operator's host refusing, a proxy that does not answer, and an error status. Each ends as it
always has (the two entries, exit status 1) and then says its cause in both languages, with the
checks in summary.json and the run's files in the archive to send.

The program runs under ip netns exec, which puts the test's own resolv.conf (from
/etc/netns/NAME/) in place of the machine's: every name lookup goes to the stand-in resolver in
the router namespace, or nowhere. Nothing leaves the namespaces.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import unittest
import zipfile

import browser
import harness

CLIENT_ADDRESS, ROUTER_ADDRESS = "10.240.0.2", "10.240.0.1"

# A resolver stand-in on port 53 of the router's address: every name it knows resolves to that
# address, "*" knows every name, any other name does not exist.
RESOLVER = r"""
import socket, struct, sys
address, names = sys.argv[1], set(sys.argv[2:])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((address, 53))
print("ready", flush=True)
while True:
    query, peer = s.recvfrom(512)
    pos, labels = 12, []
    while query[pos]:
        labels.append(query[pos + 1:pos + 1 + query[pos]].decode("ascii", "replace"))
        pos += 1 + query[pos]
    qtype = struct.unpack("!H", query[pos + 1:pos + 3])[0]
    known = "*" in names or ".".join(labels).lower() in names
    answer = b""
    if known and qtype == 1:
        answer = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_aton(address)
    header = struct.pack("!HHHHHH", query[0] << 8 | query[1], 0x8180 | (0 if known else 3), 1,
                         1 if answer else 0, 0, 0)
    s.sendto(header + query[12:pos + 5] + answer, peer)
"""

# A resolver that takes every query and never answers.
SILENT_RESOLVER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
print("ready", flush=True)
while True:
    s.recvfrom(512)
"""


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


class Address:
    def __init__(self, url):
        self.url = url


@unittest.skipUnless(harness.is_root(), "network namespaces need root")
@unittest.skipUnless(shutil.which("ip"), "needs iproute2")
class EarlyEnd(harness.RunTest):
    def setUp(self):
        super().setUp()
        tag = str(os.getpid())
        self.client, self.router = "vopa-dc-" + tag, "vopa-dr-" + tag
        self.veth = ("vdc" + tag)[:15], ("vdr" + tag)[:15]
        self.resolv_dir = os.path.join("/etc/netns", self.client)
        self.procs = []
        self.addCleanup(self.remove_lab)

    def make_lab(self, router, resolver_options="timeout:1 attempts:1"):
        """The client namespace (loopback only, or joined to a router namespace that is its default
        gateway; with router "on-link", its default route goes straight out of the link without a
        gateway address, as over PPPoE or a VPN, and the far end answers nothing) with its own
        resolv.conf naming the router's address."""
        sh("ip", "netns", "add", self.client)
        sh("ip", "-n", self.client, "link", "set", "lo", "up")
        # Echoes without a raw socket, as a player's computer sends them.
        sh("ip", "netns", "exec", self.client, "sysctl", "-qw",
           "net.ipv4.ping_group_range=0 2147483647")
        os.makedirs(self.resolv_dir, exist_ok=True)
        with open(os.path.join(self.resolv_dir, "resolv.conf"), "w") as f:
            f.write("nameserver %s\noptions %s\n" % (ROUTER_ADDRESS, resolver_options))
        if not router:
            return
        sh("ip", "netns", "add", self.router)
        sh("ip", "-n", self.router, "link", "set", "lo", "up")
        sh("ip", "link", "add", self.veth[0], "netns", self.client, "type", "veth", "peer", "name",
           self.veth[1], "netns", self.router)
        on_link = router == "on-link"
        sh("ip", "-n", self.client, "addr", "add", CLIENT_ADDRESS + ("/32" if on_link else "/24"),
           "dev", self.veth[0])
        if not on_link:
            sh("ip", "-n", self.router, "addr", "add", ROUTER_ADDRESS + "/24", "dev", self.veth[1])
        sh("ip", "-n", self.client, "link", "set", self.veth[0], "up")
        sh("ip", "-n", self.router, "link", "set", self.veth[1], "up")
        if on_link:
            sh("ip", "-n", self.client, "route", "add", "default", "dev", self.veth[0])
        else:
            sh("ip", "-n", self.client, "route", "add", "default", "via", ROUTER_ADDRESS)

    def remove_lab(self):
        for proc in self.procs:
            proc.kill()
            proc.wait()
        self.procs = []
        if harness.ON_WINE:
            harness.end_wine_server(self.prefix)
        for ns in (self.client, self.router):
            sh("ip", "netns", "delete", ns, check=False)
        shutil.rmtree(self.resolv_dir, ignore_errors=True)

    def start_in(self, ns, *command):
        proc = subprocess.Popen(["ip", "netns", "exec", ns] + list(command),
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc.stdout.readline().decode().strip()

    def early_end(self, proxy_url, case=None):
        if harness.ON_WINE:
            harness.end_wine_server(self.prefix)  # its next server starts inside the namespace
        result = self.run_tool(Address(proxy_url), wrap=["ip", "netns", "exec", self.client])
        self.assertEqual(result.status, 1, result.text())
        browser.check_first_screen(self, result.work, result.summary(), case)
        return result

    def archive_of(self, shown):
        name = r"QV_GAME_Test-\d{8}-\d{6}(-\d+)?\.zip$"
        if harness.ON_WINE:
            self.assertRegex(shown, r"^C:\\users\\[^\\]+\\Desktop\\" + name)
            return os.path.join(os.path.dirname(self.temp), "Desktop", shown.split("\\")[-1])
        self.assertRegex(shown, "^" + re.escape(self.temp) + "/" + name)
        return shown

    def test_each_cause_is_named(self):
        cases = [
            # name, router, names the resolver knows (None: no resolver), proxy, first entry,
            # finding, a piece of its English line, the checks expected
            ("no network", False, None, None, "HTTP GET 請求失敗: ", "descriptor_offline",
             "This computer is not connected to a network: it has no default gateway",
             {"fetch_error_kind": "name not resolved", "gateway": None, "gateway_answered": False,
              "host_resolved": False, "other_name_resolved": False, "proxy": None,
              "proxy_answered": None, "http_status": None}),
            ("resolver silent", True, None, None, "HTTP GET 請求失敗: ", "descriptor_dns_failed",
             "This computer reaches its router but names do not resolve: the DNS server is not "
             "answering",
             {"fetch_error_kind": "name not resolved", "gateway": ROUTER_ADDRESS,
              "gateway_answered": True, "host_resolved": False, "other_name_resolved": False}),
            ("name does not exist", True, ["www.microsoft.com"], None, "HTTP GET 請求失敗: ",
             "descriptor_host_not_found", "Other names resolve but the game operator's server",
             {"fetch_error_kind": "name not resolved", "gateway_answered": True,
              "host_resolved": False, "other_name": "www.microsoft.com",
              "other_name_resolved": True}),
            ("host refuses", True, ["*"], None, "HTTP GET 請求失敗: ", "descriptor_host_refused",
             "refused the connection: it is not serving right now",
             {"fetch_error_kind": "refused", "gateway_answered": True, "host_resolved": True,
              "other_name_resolved": True}),
            ("proxy silent", False, None, "closed", "HTTP GET 請求失敗: ",
             "descriptor_proxy_failed",
             "The proxy http://127.0.0.1:3128 set on this computer does not answer",
             {"proxy": "http://127.0.0.1:3128", "proxy_answered": False, "gateway": None,
              "gateway_answered": None, "host_resolved": None, "other_name_resolved": None}),
            ("error status", False, None, "503", "未能找到獲取伺服器信息", "descriptor_http_error",
             "answered with error 503",
             {"fetch_error_kind": "http error", "http_status": 503, "proxy_answered": None,
              "gateway_answered": None, "host_resolved": None}),
            # An error page that holds a record names no server the operator meant.
            ("error page with a record", False, None, "404 IP:16:127.0.0.1:64717",
             "HTTP GET 請求失敗: ", "descriptor_http_error", "answered with error 404",
             {"fetch_error_kind": "http error", "http_status": 404}),
        ]
        for name, router, names, proxy, entry, finding, saying, checks in cases:
            with self.subTest(name):
                shutil.rmtree(self.work, ignore_errors=True)  # nothing of the case before
                try:
                    self.make_lab(router)
                    if names is not None:
                        self.assertEqual(self.start_in(self.router, "python3", "-c", RESOLVER,
                                                       ROUTER_ADDRESS, *names), "ready")
                    proxy_url = ""
                    if proxy == "closed":
                        proxy_url = "http://127.0.0.1:3128"
                    elif proxy:
                        status, _, body = proxy.partition(" ")
                        proxy_url = self.start_in(self.client, "python3",
                                                  os.path.abspath(harness.__file__), "serve",
                                                  body or "no record here", status)
                    result = self.early_end(proxy_url, name)
                finally:
                    self.remove_lab()  # this case's lab goes before the next is made
                self.assert_early_end(result, entry, finding, saying, checks)

    def test_a_resolver_that_waits_minutes_does_not_stretch_the_fetch(self):
        # The resolver's options let one lookup wait 150 seconds (five attempts of 30); the fetch
        # still ends within its limit of 60 seconds, then comes the 10-second pause. A run that
        # waited for the resolver would take 160 seconds.
        try:
            self.make_lab(True, "timeout:30 attempts:5")
            self.assertEqual(self.start_in(self.router, "python3", "-c", SILENT_RESOLVER,
                                           ROUTER_ADDRESS), "ready")
            result = self.early_end("")
        finally:
            self.remove_lab()
        self.assertLess(result.elapsed, 120, result.text())
        self.assert_early_end(
            result, "HTTP GET 請求失敗: ", "descriptor_dns_failed",
            "names do not resolve: the DNS server is not answering",
            {"gateway_answered": True, "host_resolved": False, "other_name_resolved": False})

    def test_a_proxy_that_wants_a_login_is_named_and_the_login_is_never_shown(self):
        # The proxy answers 407 to the login it was given: its error, not the operator's. Only
        # loopback is involved, so no namespace is needed.
        routes = harness.descriptor("<html>Proxy Authentication Required</html>")
        routes["/argument.ini"] = (407,) + routes["/argument.ini"][1:]
        proxy = harness.StandIn(routes)
        self.addCleanup(proxy.close)
        result = self.run_tool(Address(proxy.url.replace("http://", "http://alice:s3cret@")))
        self.assertEqual(result.status, 1, result.text())
        self.assert_early_end(
            result, "未能找到獲取伺服器信息", "descriptor_proxy_login",
            "does not accept the user name and password in the proxy setting (error 407)",
            {"fetch_error_kind": "http error", "http_status": 407, "proxy": proxy.url})
        with open(os.path.join(result.work, "report.html"), encoding="utf-8") as f:
            page = f.read()
        for shown in (result.text(), result.log(), json.dumps(result.summary()), page):
            self.assertNotIn("s3cret", shown)
            self.assertNotIn("alice", shown)

    def test_a_default_route_without_a_gateway_is_a_route(self):
        # PPPoE or a VPN: the default route goes out of the link with no gateway address, and its
        # far end is down. The computer is not "without a default gateway", and the Windows build
        # does not take its own address (Wine's next hop for such a route) for its router.
        shutil.rmtree(self.work, ignore_errors=True)
        try:
            self.make_lab("on-link")
            result = self.early_end("")
        finally:
            self.remove_lab()
        self.assert_early_end(
            result, "HTTP GET 請求失敗: ", "descriptor_dns_failed",
            "This computer's default route goes straight out of its connection",
            {"fetch_error_kind": "name not resolved", "gateway": None, "gateway_answered": None,
             "default_route_on_link": True, "host_resolved": False,
             "other_name_resolved": False})

    def assert_early_end(self, result, entry, finding, saying, checks):
        # The run log as it always was: the failure, then the fatal entry with the same text.
        texts = [line[20:] for line in result.log().splitlines()]
        self.assertEqual(len(texts), 2, texts)
        self.assertTrue(texts[0].startswith(entry), texts)
        self.assertEqual(texts[1], "出錯: " + texts[0])
        summary = result.summary()
        self.assertEqual(summary["descriptor"]["outcome"], "failed")
        self.assertIsNone(summary["verdict"])
        # The cause leads with its step; the failure follows with the error whole (a fetch's error
        # is short enough) and no step of its own to contradict the cause's.
        ids = [f["id"] for f in summary["findings"]]
        self.assertEqual(ids, [finding, "descriptor_failed"])
        cause, failed = summary["findings"]
        self.assertIn(saying, cause["en"])
        self.assertTrue(cause["advice_en"], cause)
        error = summary["descriptor"]["error"]
        self.assertEqual(failed["figures"]["error"], error)
        self.assertIn("（%s）" % error, failed["zh"])
        self.assertIn("(%s)" % error, failed["en"])
        self.assertIsNone(failed["advice_zh"])
        self.assertIsNone(failed["advice_en"])
        for x in summary["findings"]:
            for text in [x["zh"], x["en"]] + [str(v) for v in x["figures"].values()]:
                self.assertNotIn("...", text, x["id"])
        for key, value in checks.items():
            self.assertEqual(summary["descriptor"]["checks"][key], value, key)
        # The console: the entries, then the cause's pair, what the player can do, where the
        # file to send is and the report page; no exit prompt, as ever.
        out = result.text()
        tail = out[out.index("出錯: "):].splitlines()[1:]
        self.assertEqual(len(tail), 8, out)
        # The diagnosis rests on the cause and says it, with the cause's own step.
        diagnosis = summary["diagnosis"]
        self.assertEqual(diagnosis["rests_on"], [finding], diagnosis)
        self.assertTrue(diagnosis["zh"].endswith(cause["zh"]), diagnosis)
        self.assertEqual(tail[:4], [diagnosis["zh"], diagnosis["en"], cause["advice_zh"],
                                    cause["advice_en"]])
        self.assertTrue(tail[4].startswith("請將此檔案傳送給客服："), tail)
        self.assertTrue(tail[5].startswith("Please send this file to support: "), tail)
        self.assertTrue(tail[6].startswith("報告頁面：") and tail[6].endswith("report.html"), tail)
        self.assertTrue(tail[7].startswith("Report page: ") and tail[7].endswith("report.html"), tail)
        archive = self.archive_of(tail[5][len("Please send this file to support: "):])
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.namelist(), ["check.db", "summary.json", "report.html"])
            for member in z.namelist():
                with open(os.path.join(result.work, member), "rb") as f:
                    self.assertEqual(z.read(member), f.read(), member)
        # The page leads with the diagnosis and its step, said once on the page; the cause's
        # light comes before the failure's, which has no step, with what was checked.
        page = harness.check_report_page(self, result.work, archive)
        box = page[page.index('<section id="diagnosis"'):page.index("</section>")]
        self.assertIn(harness.html_text(diagnosis["en"]), box)
        lights = page[page.index('<ul class="lights">'):page.index("</ul>")]
        self.assertLess(page.index(box), page.index(lights))
        self.assertLess(lights.index(harness.html_text(cause["en"])),
                        lights.index(harness.html_text(failed["en"])), lights)
        self.assertEqual(page.count(harness.html_text(cause["advice_en"])), 1, page)
        self.assertEqual(page.count('<p class="advice">'), 1, page)
        self.assertIn('<section id="descriptor">', page)
        os.remove(archive)


if __name__ == "__main__":
    unittest.main()
