"""The report page of a real loopback run as a browser renders it: headless Chromium takes a
screenshot and dumps the DOM, in a network namespace of its own that holds only a loopback
interface, so neither the page nor the browser's own background requests can leave the machine."""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import harness
from browser import isolation

CHROMIUM_LIMIT = 120  # seconds for one browser run
WINDOW_SECONDS = 5
# Kept after the test, whatever its outcome: the screenshot a person may look at.
ARTEFACTS = os.path.join(tempfile.gettempdir(), "vopa-e2e-browser")


def net_log_events(path):
    """The net log's events with their type names; a log cut short at the browser's end is read
    as far as it goes."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    try:
        log = json.loads(text)
    except ValueError:
        text = text.rstrip().rstrip(",")
        log = json.loads(text if text.endswith("]}") else text + "]}")
    names = {v: k for k, v in log["constants"]["logEventTypes"].items()}
    return [(names.get(e["type"]), e.get("params", {})) for e in log["events"]]


def png_facts(path):
    """(width, height, share of the pixel bytes that are not white) of an 8-bit RGB(A) PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    pixels = zlib.decompress(idat)
    return width, height, sum(1 for b in pixels if b != 0xFF) / max(len(pixels), 1)


class Page(harness.RunTest):
    def test_page_of_a_loopback_run_renders_with_nothing_fetched(self):
        chromium = shutil.which("chromium")
        if not chromium:
            self.skipTest("chromium is not on PATH (scripts/setup installs it)")
        wrap = isolation()
        if wrap is None:
            self.skipTest("no network namespace can be made here to keep the browser's own "
                          "requests off the network")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        self.addCleanup(listener.close)
        proxy = harness.StandIn(harness.descriptor("IP:16:127.0.0.1:%d " % listener.getsockname()[1]))
        self.addCleanup(proxy.close)
        # A few seconds of the window, so the chart's lines have several points.
        result = self.run_tool(proxy, interrupt_after="Start network test",
                               before_interrupt=lambda: time.sleep(WINDOW_SECONDS))
        self.assertEqual(result.status, 0, result.text())
        harness.check_report_page(self, result.work)
        timeline = result.summary()["timeline"]
        self.assertGreaterEqual(len(timeline), WINDOW_SECONDS, "the run's window is too short")

        shutil.rmtree(ARTEFACTS, ignore_errors=True)
        os.makedirs(ARTEFACTS)
        page = os.path.join(ARTEFACTS, harness.REPORT_PAGE)
        shutil.copyfile(os.path.join(result.work, harness.REPORT_PAGE), page)
        url = "file://" + page

        def browse(name, *extra):
            profile = tempfile.mkdtemp(prefix="vopa-chromium-", dir=self.tmp)
            net_log = os.path.join(ARTEFACTS, name + "-netlog.json")
            command = wrap + [chromium, "--headless", "--disable-gpu", "--disable-quic",
                              "--no-first-run", "--disable-background-networking",
                              "--disable-component-update", "--disable-sync",
                              "--user-data-dir=" + profile, "--log-net-log=" + net_log,
                              "--window-size=1200,2400"]
            # Inside a namespace of its own user the browser runs as that namespace's root too.
            command += ["--no-sandbox"] if wrap[-1] == "-n" else []
            run = subprocess.run(command + list(extra) + [url], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=CHROMIUM_LIMIT)
            self.assertEqual(run.returncode, 0, run.stderr.decode("utf-8", "replace")[-2000:])
            # The browser's own requests (updates, time) start from no origin; whatever the page
            # asked for would start from the page's own.
            from_page = [p.get("url") for kind, p in net_log_events(net_log)
                         if kind == "URL_REQUEST_START_JOB" and "url" in p
                         and p.get("initiator") != "not an origin"]
            self.assertEqual(from_page, [], "the page fetched something")
            return run.stdout

        screenshot = os.path.join(ARTEFACTS, "report.png")
        browse("screenshot", "--screenshot=" + screenshot)
        width, height, inked = png_facts(screenshot)
        print("screenshot: %s (%d bytes, %dx%d)" % (screenshot, os.path.getsize(screenshot), width, height))
        self.assertEqual((width, height), (1200, 2400))
        self.assertGreater(inked, 0.02, "the screenshot is (almost) blank")

        dom = browse("dom", "--dump-dom").decode("utf-8")
        self.assertIn('<svg id="timeline"', dom)
        self.assertNotIn('id="langs" hidden', dom)  # the language switch's script ran
        # One point of the round-trip line per second in which the server answered.
        mark = '<path class="rtt-server" d="'
        start = dom.index(mark) + len(mark)
        line = dom[start:dom.index('"', start)]
        points = len(re.findall("[ML]", line))
        answered = [t for t in timeline
                    if t.get("server") and t["server"].get("mean_ms") is not None]
        self.assertGreaterEqual(len(answered), 1, timeline)
        self.assertEqual(points, len(answered), "one point per answered second of the window")


if __name__ == "__main__":
    unittest.main()
