"""Shared support for the end-to-end tests of the real binary.

The binary is given by VOPA_BINARY; when VOPA_WINE is set it is the Windows .exe and runs under
Wine. Every run gets standard input from /dev/null, HTTP_PROXY pointing at a stand-in HTTP server
on 127.0.0.1 (so the fixed descriptor and public-address hosts never need to resolve), its own
temporary folder (TMPDIR on Linux; on Wine the prefix's own Temp folder), and quick stand-ins
for the three diagnostic tools first on PATH (a test may replace them with install_fake_tool).
"""
import glob
import html
import http.server
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import zipfile

BINARY = os.environ.get("VOPA_BINARY", "")
WINE = os.environ.get("VOPA_WINE", "")
ON_WINE = bool(WINE)
WORK_FOLDER = "QV_GAME_Test"
# The diagnostic tools as the program runs them; every run gets quick stand-ins for all three, so
# no real tool ever runs (a real name lookup would ask the machine's DNS server).
TOOLS = ("nslookup", "ping", "tracert") if ON_WINE else ("nslookup", "ping", "traceroute")
RUN_LIMIT = 400  # seconds; a run that takes longer has hung


# Tests that belong to one build only. cmake/tests.cmake reads these markers on the lines before a
# class or a test method and registers the test in that build only; run by hand in the other
# build, the test skips with the reason.
def posix_only(reason):
    return unittest.skipIf(ON_WINE, reason)


def windows_only(reason):
    return unittest.skipUnless(ON_WINE, reason)


class StandIn:
    """HTTP server answering by path; as the proxy it receives absolute-form requests.

    routes maps a path ("/argument.ini") to (status, body bytes, extra headers dict) or to a
    callable taking the request path and returning such a tuple.
    """

    def __init__(self, routes):
        self.routes = dict(routes)
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                outer.requests.append(self.path)
                path = urllib.parse.urlsplit(self.path).path
                route = outer.routes.get(path, (404, b"not found", {}))
                if callable(route):
                    route = route(path)
                status, body, headers = route
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def descriptor(body):
    return {"/argument.ini": (200, body.encode() if isinstance(body, str) else body, {}),
            "/ip": (200, b"198.51.100.7\n", {})}


class Result:
    def __init__(self, status, stdout, elapsed, work):
        self.status = status
        self.stdout = stdout
        self.elapsed = elapsed
        self.work = work

    def log(self):
        with open(os.path.join(self.work, "check.db"), "rb") as f:
            return f.read().decode("utf-8")

    def text(self):
        return self.stdout.decode("utf-8", "replace")

    def summary(self):
        with open(os.path.join(self.work, "summary.json"), "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    def closing(self):
        """The closing lines: after the verdict's entry, before the exit prompt."""
        out = self.text()
        verdict = out.index("Port connect success\n") + len("Port connect success\n")
        return out[verdict:out.index("請按Enter關閉...")]


class RunTest(unittest.TestCase):
    """Base class: a temporary folder per test (kept when the test fails) and run()."""

    def setUp(self):
        if not BINARY or not os.path.exists(BINARY):
            self.skipTest("VOPA_BINARY is not set to the built program")
        self.tmp = tempfile.mkdtemp(prefix="vopa-e2e-")
        self.fake_tools = os.path.join(self.tmp, "tools")
        os.makedirs(self.fake_tools)
        if ON_WINE:
            self.prefix = prepare_wine_prefix()
            users = [d for d in glob.glob(os.path.join(self.prefix, "drive_c/users/*/Temp"))
                     if "/Public/" not in d]
            self.temp = users[0]
            shutil.rmtree(os.path.join(self.temp, WORK_FOLDER), ignore_errors=True)
            for leftover in glob.glob(os.path.join(self.temp, "vopa-network-test.db")):
                os.remove(leftover)
        else:
            self.temp = os.path.join(self.tmp, "temp")
            os.makedirs(self.temp)
        for tool in TOOLS:
            self.install_fake_tool(tool, ["stand-in " + tool])
        self.addCleanup(self._cleanup)

    def install_fake_tool(self, name, lines, exit_code=0):
        """Puts a stand-in tool first on PATH that prints the lines and exits with exit_code.

        Under Wine it is a batch file: the characters cmd.exe would read (percent signs, & | < >
        and ^) are escaped, so the lines come out as given.
        """
        if ON_WINE:
            path = os.path.join(self.fake_tools, name + ".bat")
            body = "@echo off\r\n" + "".join(
                ("echo %s\r\n" % batch_text(line)) if line else "echo.\r\n" for line in lines)
            body += "exit /b %d\r\n" % exit_code
        else:
            path = os.path.join(self.fake_tools, name)
            body = "#!/bin/sh\n" + "".join("printf '%%s\\n' %s\n" % shlex.quote(line)
                                           for line in lines)
            body += "exit %d\n" % exit_code
        with open(path, "w", newline="") as f:
            f.write(body)
        os.chmod(path, 0o755)

    def _cleanup(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        failed = outcome is not None and not outcome.success
        if result is not None:  # newer Pythons record the failure in the result only
            failed = failed or any(test is self for test, _ in result.failures + result.errors)
        if failed:
            print("kept test folder:", self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    @property
    def work(self):
        return os.path.join(self.temp, WORK_FOLDER)

    def run_tool(self, proxy, interrupt_after=None, extra_env=None, stdin=None, wrap=(),
                 before_interrupt=None):
        """Runs the program once; sends SIGINT once interrupt_after has appeared on stdout.

        wrap goes in front of the command (such as ip netns exec NAME); before_interrupt is
        called just before the SIGINT.
        """
        env = dict(os.environ)
        for name in ("http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
            env.pop(name, None)
        env["HTTP_PROXY"] = proxy.url
        if ON_WINE:
            env["WINEPREFIX"] = self.prefix
            env["WINEPATH"] = wine_path(self.fake_tools)
            cmd = [WINE, BINARY]
        else:
            env["TMPDIR"] = self.temp
            env["PATH"] = self.fake_tools + os.pathsep + env.get("PATH", "")
            cmd = [BINARY]
        cmd = list(wrap) + cmd
        env.update(extra_env or {})
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                cwd=self.tmp)
        out = bytearray()
        err = bytearray()
        sent = threading.Event()

        def pump():
            while True:
                chunk = proc.stdout.read1(65536)
                if not chunk:
                    return
                out.extend(chunk)
                if interrupt_after and not sent.is_set() and interrupt_after.encode() in out:
                    sent.set()
                    time.sleep(0.5)
                    if before_interrupt:
                        before_interrupt()
                    proc.send_signal(signal.SIGINT)

        reader = threading.Thread(target=pump, daemon=True)
        reader.start()
        err_reader = threading.Thread(target=lambda: err.extend(proc.stderr.read()), daemon=True)
        err_reader.start()
        try:
            status = proc.wait(timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            self.fail("the run did not end within %d s; output so far:\n%s"
                      % (RUN_LIMIT, out.decode("utf-8", "replace")))
        reader.join(10)
        err_reader.join(10)
        if not ON_WINE:
            # Wine itself may talk on standard error; the program never does.
            self.assertEqual(bytes(err), b"", "the program wrote to standard error")
        self._keep_run(bytes(out))
        return Result(status, bytes(out), time.monotonic() - start, self.work)

    def _keep_run(self, stdout):
        """With VOPA_KEEP_RUNS set to a folder, copies what the run said there (its console
        output, summary.json and report.html, one folder per run of a test), so the outputs of
        two builds can be laid side by side."""
        keep = os.environ.get("VOPA_KEEP_RUNS")
        if not keep:
            return
        self._kept = getattr(self, "_kept", 0) + 1
        folder = os.path.join(keep, "%s-%d" % (self.id(), self._kept))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "console.txt"), "wb") as f:
            f.write(stdout)
        for name in ("summary.json", "report.html"):
            if os.path.exists(os.path.join(self.work, name)):
                shutil.copy(os.path.join(self.work, name), folder)


def end_wine_server(prefix):
    """Ends the prefix's Wine server and waits for it, so the next run starts its own (inside
    the network namespace that run is given, where its sockets are then made)."""
    server = os.path.join(os.path.dirname(WINE), "wineserver")
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run([server, "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run([server, "-w"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def batch_text(line):
    """The line as a batch file's echo writes it back unchanged."""
    return "".join("%%" if c == "%" else "^" + c if c in "^&|<>" else c for c in line)


def wine_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


_prefix_lock = threading.Lock()


def prepare_wine_prefix():
    """One Wine prefix per test file, made once (wineboot takes a while)."""
    base = os.environ.get("WINEPREFIX") or os.path.join(tempfile.gettempdir(), "vopa-wine")
    import __main__
    name = os.path.splitext(os.path.basename(getattr(__main__, "__file__", "e2e")))[0]
    prefix = base + "-" + name
    with _prefix_lock:
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            env = dict(os.environ, WINEPREFIX=prefix)
            subprocess.run([WINE, "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run([os.path.join(os.path.dirname(WINE), "wineserver"), "-w"], env=env,
                           timeout=300)
        # Wine links the desktop to the home folder; the run's zip must stay inside the prefix.
        for desktop in glob.glob(os.path.join(prefix, "drive_c/users/*/Desktop")):
            if os.path.islink(desktop):
                os.remove(desktop)
                os.makedirs(desktop)
    return prefix


REPORT_PAGE = "report.html"
# An address the page would fetch: a source, a link or a stylesheet's url() to the network.
EXTERNAL_REFERENCE = re.compile(r"""(?:\b(?:src|href)\s*=\s*["']?|url\(\s*["']?)\s*https?:""", re.I)


def html_text(text):
    """A text as the report page writes it."""
    return html.escape(text, quote=True).replace("&#x27;", "&#39;")


def check_report_page(test, work, archive=None):
    """The run's report page in the work folder: both languages, nothing fetched from the network,
    and, when the archive is given, packed into it byte for byte. Returns the page's text."""
    path = os.path.join(work, REPORT_PAGE)
    test.assertTrue(os.path.isfile(path), "no " + REPORT_PAGE + " in " + work)
    with open(path, "rb") as f:
        data = f.read()
    page = data.decode("utf-8")  # fails the test on bytes that are not UTF-8
    test.assertIn('<html lang="zh-Hant">', page)
    test.assertIn('<meta charset="utf-8">', page)
    test.assertIn('<span lang="zh-Hant">測試結果</span>', page)
    test.assertIn('<span lang="en">What the run found</span>', page)
    test.assertIsNone(EXTERNAL_REFERENCE.search(page), "the page fetches from the network")
    test.assertNotIn(os.path.dirname(work), page, "the page names the real temporary folder")
    if archive is not None:
        with zipfile.ZipFile(archive) as z:
            test.assertIn(REPORT_PAGE, z.namelist())
            test.assertEqual(z.read(REPORT_PAGE), data)
    return page


def is_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0


if __name__ == "__main__":
    # python3 harness.py serve BODY [STATUS]: a descriptor stand-in in a process of its own (for
    # a network namespace), answering with the status (200 unless given); prints its address,
    # then serves until killed.
    import sys
    if len(sys.argv) in (3, 4) and sys.argv[1] == "serve":
        routes = descriptor(sys.argv[2])
        if len(sys.argv) == 4:
            routes["/argument.ini"] = (int(sys.argv[3]),) + routes["/argument.ini"][1:]
        standin = StandIn(routes)
        print(standin.url, flush=True)
        threading.Event().wait()
