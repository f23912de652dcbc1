"""The focus of a real run's page as a support engineer uses it: a lab run with loss on one link,
its page in Chromium, a drag across the chart's stretch, and every hop row's figures compared
with those summary.json's per-second figures give for the same stretch; the whole window's
button puts every cell back. Screenshots at a laptop's and a desktop's size are kept."""
import datetime
import json
import math
import os
import re
import subprocess
import unittest

import browser
import e2e_lab
import harness

# Every hop row's figure cells, by the key the page's script fills them by.
KEYS = ("loss", "snt", "last", "avg", "best", "wrst", "stdev", "jitter")

CELLS = """Array.from(document.querySelectorAll('table#hops tr.hop')).map(r => {
  const o = {}; r.querySelectorAll('td[data-k]').forEach(c => { o[c.dataset.k] = c.textContent; });
  return o; })"""
STRETCH = """(() => { const i = document.querySelectorAll('.focus input');
  const box = document.querySelector('.focus-box');
  return {from: +i[0].value, to: +i[1].value,
          name: document.querySelector('.focus').innerText.replace(/\\s+/g, ' '),
          box: box && !box.hidden ? box.innerText.replace(/\\s+/g, ' ') : null,
          shaded: getComputedStyle(document.querySelector('rect.focus-band')).display !== 'none'}; })()"""
PICKED = "document.querySelectorAll('svg#timeline g.picked path').length"
# The sliders set as the keyboard sets them, to seconds 2 to 5.
SLIDERS = """(() => { const i = document.querySelectorAll('.focus input');
  i[0].value = 2; i[0].dispatchEvent(new Event('input'));
  i[1].value = 5; i[1].dispatchEvent(new Event('input')); })()"""


def figure(v):
    """As the page writes a figure: one decimal, no trailing ".0"; a dash without one."""
    if v is None:
        return "\u2013"
    s = "%.1f" % v
    return s[:-2] if s.endswith(".0") else s


def stretch_figures(hop, first, last):
    """A hop's figures over the seconds first..last (both counted), from summary.json's
    seconds as its documentation tells them."""
    sent = received = 0
    total = squares = jitter_sum = 0.0
    jitter_count = 0
    best = worst = latest = None
    for s in hop["seconds"]:
        if not first <= s["second"] <= last:
            continue
        sent += s["sent"]
        received += s["received"]
        jitter_sum += s["jitter_sum_ms"]
        jitter_count += s["jitter_count"]
        if s["mean_ms"] is None:
            continue
        n, mean, sd = s["received"], s["mean_ms"], s["stdev_ms"]
        total += mean * n
        squares += n * (sd * sd + mean * mean)
        best = s["min_ms"] if best is None else min(best, s["min_ms"])
        worst = s["max_ms"] if worst is None else max(worst, s["max_ms"])
        latest = s["last_ms"]
    avg = total / received if received else None
    return {"loss": 100.0 * (sent - received) / sent if sent else None, "snt": sent,
            "last": latest, "avg": avg, "best": best, "wrst": worst,
            "stdev": math.sqrt(max(squares / received - avg * avg, 0)) if received else None,
            "jitter": jitter_sum / jitter_count if jitter_count else None}


def whole_figures(hop):
    return {"loss": hop["loss_percent"], "snt": hop["sent"], "last": hop["last_ms"],
            "avg": hop["mean_ms"], "best": hop["best_ms"], "wrst": hop["worst_ms"],
            "stdev": hop["stdev_ms"], "jitter": hop["jitter_ms"]}


class Focus(e2e_lab.Lab):
    def assert_cells(self, rows, hops, expected, what):
        self.assertEqual(len(rows), len(hops), what)
        for row, hop in zip(rows, hops):
            want = expected(hop)
            for key in KEYS:
                where = "hop %d %s, %s: %s" % (hop["hop"], key, what, row)
                cell, value = row[key], want[key]
                if value is None:
                    self.assertEqual(cell, "\u2013", where)
                elif key == "snt":
                    self.assertEqual(cell, str(value), where)
                else:
                    # Both round to one decimal from the same figures; a tie may round either way.
                    shown = float(cell.rstrip("%"))
                    self.assertLessEqual(abs(shown - value), 0.05 + 1e-9, where)
                    self.assertEqual(cell.endswith("%"), key == "loss", where)

    def test_a_stretch_picked_on_the_chart_recomputes_the_hop_table(self):
        why = browser.missing()
        if why:
            self.skipTest(why)
        self.lose_echoes_into(3, 40)
        summary, _ = self.run_lab(24)
        hops = summary["path"]["hops"]
        self.assertGreaterEqual(len(hops), 3, summary["path"])
        page = os.path.join(self.work, harness.REPORT_PAGE)
        folder = browser.artefacts(self)
        shots = [os.path.join(folder, "focus-%d.png" % w) for w, _ in browser.SCREENS]
        actions = [{"do": "eval", "expr": CELLS},
                   {"do": "viewport", "width": 1366, "height": 768},
                   {"do": "drag", "selector": "svg#timeline", "from": 0.3, "to": 0.7, "y": 0.2},
                   {"do": "eval", "expr": STRETCH}, {"do": "eval", "expr": CELLS},
                   {"do": "screenshot", "path": shots[0]},
                   {"do": "viewport", "width": 1920, "height": 1080},
                   {"do": "screenshot", "path": shots[1]},
                   {"do": "click", "selector": "table#hops tr.hop:nth-of-type(3)"},
                   {"do": "eval", "expr": PICKED},
                   {"do": "click", "selector": "table#hops tr.hop:nth-of-type(3)"},
                   {"do": "eval", "expr": PICKED},
                   {"do": "click", "selector": ".focus-reset"},
                   {"do": "eval", "expr": STRETCH}, {"do": "eval", "expr": CELLS},
                   {"do": "eval", "expr": SLIDERS}, {"do": "eval", "expr": CELLS}]
        answer = browser.drive(page, actions)
        self.assertEqual(answer["requests"], [], "the page fetched something")
        self.assertEqual(answer["page_errors"], [], "the page raised errors")
        r = answer["results"]
        before, picked, focus, after = r[0], r[3], r[4], r[14]
        self.assert_cells(before, hops, whole_figures, "before the focus")
        # The stretch dragged over: about the chart's middle, never the whole window.
        seconds = len(summary["timeline"])
        first, last = picked["from"], picked["to"]
        self.assertLess(0, first, picked)
        self.assertLess(first, last, picked)
        self.assertLess(last, seconds - 1, picked)
        self.assertTrue(picked["shaded"], picked)
        self.assert_cells(focus, hops, lambda h: stretch_figures(h, first, last),
                          "seconds %d-%d" % (first, last))
        self.assertNotEqual(focus, before, "the stretch shows the whole window's figures")
        # Named in clock time: its first and its last second, as a finding's time is.
        clock = re.search(r"Focus: (\d\d:\d\d:\d\d)\u2013(\d\d:\d\d:\d\d)", picked["name"])
        self.assertIsNotNone(clock, picked["name"])
        a, b = (datetime.datetime.strptime(t, "%H:%M:%S") for t in clock.groups())
        self.assertEqual((b - a).total_seconds() % 86400, last - first, picked["name"])
        # The game connection's, the server's and hop 1's figures of the stretch.
        self.assertIsNotNone(picked["box"], picked)
        for said in ("Game connection:", "Game server:", "Hop 1:"):
            self.assertIn(said, picked["box"])
        # A hop's row clicked draws its round trip on the chart; clicked again, removes it.
        self.assertEqual((r[9], r[11]), (1, 0))
        # The whole window again, every cell as it was.
        self.assertEqual(after, before)
        self.assertIsNone(r[13]["box"], r[13])
        self.assertFalse(r[13]["shaded"], r[13])
        self.assertIn("the whole window", r[13]["name"])
        self.assert_cells(r[16], hops, lambda h: stretch_figures(h, 2, 5), "the sliders' 2-5")
        self.check_capture_page(summary, folder)
        print("the focus's screenshots: " + folder)

    def check_capture_page(self, summary, folder):
        """vopa-pcap-health's page of the run's capture: the whole chart dragged over gives the
        game connection's bytes each way that its JSON counts; the whole window's button hides
        the stretch's figures again."""
        name = "vopa-pcap-health" + (".exe" if harness.ON_WINE else "")
        program = os.path.join(os.path.dirname(harness.BINARY), name)
        capture = os.path.join(self.work, next(f["file"] for f in summary["connections"]["files"]
                                               if f["interface"] == self.captured(summary)))
        page = os.path.join(self.work, "health.html")
        env = dict(os.environ, **({"WINEPREFIX": self.prefix} if harness.ON_WINE else {}))

        def run(*arguments):
            given = [harness.wine_path(a) if harness.ON_WINE and os.path.isabs(a) else a
                     for a in arguments]
            done = subprocess.run(([harness.WINE] if harness.ON_WINE else []) + [program, *given],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env, timeout=600)
            self.assertEqual((done.returncode, done.stderr), (0, b""), done.stdout[:3000])
            return done.stdout.decode("utf-8")

        summary_file = os.path.join(self.work, "summary.json")
        document = json.loads(run("--summary", summary_file, capture))
        run("--html", page, "--summary", summary_file, capture)
        connections = document["files"][0]["connections"]
        self.assertGreaterEqual(len(connections), 1, document)
        box = """(() => { const b = document.querySelector('.focus-box');
          return b.hidden ? null : b.innerText.replace(/\\s+/g, ' '); })()"""
        answer = browser.drive(page, [
            {"do": "viewport", "width": 1366, "height": 768},
            {"do": "drag", "selector": "svg#capture-1", "from": 0.0, "to": 0.999, "y": 0.2},
            {"do": "eval", "expr": box},
            {"do": "screenshot", "path": os.path.join(folder, "capture-1366.png")},
            {"do": "click", "selector": ".focus-reset"}, {"do": "eval", "expr": box}])
        self.assertEqual(answer["requests"], [], "the page fetched something")
        self.assertEqual(answer["page_errors"], [], "the page raised errors")
        stretch, after = answer["results"][2], answer["results"][5]
        self.assertIsNotNone(stretch)
        shown = re.search(r"Game connection: (\d+) bytes to the server, (\d+) bytes from it",
                          stretch)
        self.assertIsNotNone(shown, stretch)
        self.assertEqual((int(shown.group(1)), int(shown.group(2))),
                         (sum(c["bytes"]["client"] for c in connections),
                          sum(c["bytes"]["server"] for c in connections)), stretch)
        self.assertIsNone(after)


def load_tests(loader, tests, pattern):
    """This file's own test only, not the lab's it builds on."""
    return unittest.TestSuite(Focus(name) for name in vars(Focus) if name.startswith("test_"))


if __name__ == "__main__":
    unittest.main()
