"""A page looked at as a person does: tests/browser/drive.mjs drives Debian's chromium through its
DevTools protocol (puppeteer-core over a pipe), inside a network namespace of its own that holds
only a loopback interface, so neither the page nor the browser can reach a network."""
import json
import os
import shutil
import subprocess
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
