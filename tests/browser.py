"""A page looked at as a person does: tests/browser/drive.mjs drives Debian's chromium through its
DevTools protocol (puppeteer-core over a pipe), inside a network namespace of its own that holds
only a loopback interface, so neither the page nor the browser can reach a network."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "browser", "drive.mjs")
LIMIT = 180  # seconds for one page's whole plan


def isolation():
    """The command that starts a program in a fresh network namespace (removed when it ends), or
    None when this user cannot make one."""
    command = ["unshare", "-n"] if harness.is_root() else ["unshare", "-r", "-n"]
    if not shutil.which("unshare"):
        return None
    probe = subprocess.run(command + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return command if probe.returncode == 0 else None


def missing():
    """Why no page can be driven here (a reason to skip a test with), or None."""
    if not shutil.which("chromium"):
        return "chromium is not on PATH (scripts/setup installs it)"
    if not shutil.which("node"):
        return "node is not on PATH (scripts/setup installs it)"
    if not os.path.isdir(os.path.join(HERE, "browser", "node_modules", "puppeteer-core")):
        return "puppeteer-core is not installed in tests/browser (scripts/setup installs it)"
    if isolation() is None:
        return "no network namespace can be made here to keep the browser off the network"
    return None


def drive(page, actions, javascript=True):
    """Runs the actions on the page (an absolute path) and returns the driver's answer: "results"
    (one per action), "page_errors" and "requests" (anything the page tried to fetch). Raises
    AssertionError with the driver's own words when it failed."""
    with tempfile.TemporaryDirectory(prefix="vopa-drive-") as folder:
        plan = os.path.join(folder, "plan.json")
        with open(plan, "w", encoding="utf-8") as f:
            json.dump({"page": os.path.abspath(page), "javascript": javascript,
                       "actions": actions}, f)
        # The browser's profile and crash folders go to this run's own temporary folder.
        env = dict(os.environ, HOME=folder, TMPDIR=folder)
        run = subprocess.run(isolation() + ["node", DRIVER, plan], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=LIMIT, env=env)
    text = run.stdout.decode("utf-8", "replace")
    try:
        answer = json.loads(text)
    except ValueError:
        raise AssertionError("the page driver failed (status %d): %s %s" % (
            run.returncode, text[-2000:], run.stderr.decode("utf-8", "replace")[-2000:]))
    if run.returncode != 0 or "error" in answer:
        raise AssertionError("the page driver failed: %s %s" % (
            answer.get("error"), run.stderr.decode("utf-8", "replace")[-2000:]))
    return answer


# Kept after the tests, whatever their outcome: the screenshots a person may look at, one folder
# per test (under VOPA_KEEP_RUNS when that is set, beside the runs it keeps).
ARTEFACTS = os.path.join(os.environ.get("VOPA_KEEP_RUNS") or tempfile.gettempdir(), "vopa-pages")
SCREENS = ((1366, 768), (1920, 1080))

# Where the diagnosis box sits and what it says, as the reader sees it.
_BOX = """(() => { const b = document.querySelector('section#diagnosis');
  if (!b) return null; const r = b.getBoundingClientRect();
  return {top: r.top, bottom: r.bottom, height: window.innerHeight,
          text: b.innerText.replace(/\\s+/g, ' ')}; })()"""


def _plain(text):
    return " ".join(text.split())


def artefacts(test, case=None):
    """The folder, made if need be, that keeps a test's screenshots: ARTEFACTS/<test>, or
    ARTEFACTS/<test>-<case> for one of its cases."""
    # A test file run as a script names its tests "__main__.Class.method": named by the file.
    script = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    name = test.id().replace("__main__", script, 1) + ("-" + case.replace(" ", "-") if case else "")
    folder = os.path.join(ARTEFACTS, name)
    os.makedirs(folder, exist_ok=True)
    return folder


def check_first_screen(test, work, summary, case=None):
    """The run's page, looked at on a laptop's and a desktop's screen, with and without its
    script: the diagnosis box is on the first screen whole, with its pair, the clock time it
    happened and its next step; the page fetches nothing and raises no error. The screenshots are
    kept in ARTEFACTS/<test>, or ARTEFACTS/<test>-<case> for one of its cases."""
    why = missing()
    if why:
        print("the page was not looked at in a browser: " + why)
        return
    page = os.path.join(work, harness.REPORT_PAGE)
    folder = artefacts(test, case)
    d = summary["diagnosis"]
    for javascript in (True, False):
        actions = []
        for width, height in SCREENS if javascript else SCREENS[:1]:
            shot = os.path.join(folder, "%s-%d.png" % ("first" if javascript else "nojs", width))
            actions += [{"do": "viewport", "width": width, "height": height},
                        {"do": "screenshot", "path": shot}, {"do": "eval", "expr": _BOX}]
        answer = drive(page, actions, javascript)
        test.assertEqual(answer["requests"], [], "the page fetched something")
        test.assertEqual(answer["page_errors"], [], "the page raised errors")
        for box in answer["results"][2::3]:
            test.assertIsNotNone(box, "the page has no diagnosis box")
            where = "%s (script %s)" % (json.dumps(box, ensure_ascii=False), javascript)
            test.assertLessEqual(box["bottom"], box["height"], "the diagnosis runs off the first "
                                 "screen: " + where)
            for said in (d.get("en"), d.get("zh")):
                if said:
                    test.assertIn(_plain(said), box["text"], where)
            if d.get("when"):
                test.assertIn(d["when"][0]["from"], box["text"], where)
            if d.get("next_step") and d["next_step"].get("en"):
                test.assertIn(_plain(d["next_step"]["en"]), box["text"], where)
    print("the page's first screens: " + folder)
