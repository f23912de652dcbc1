"""vopa-fleet end to end: a generated day ingested into SQLite and into a ClickHouse server that
the test starts on loopback (its own data folder, configuration and free ports, stopped on every
way out), and both reports finding the same clusters with the same counts."""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

import harness

FLEET = os.environ.get("VOPA_FLEET", "")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "fleet")
USER, PASSWORD = "fleet", "s3cret-not-shown"

CONFIG = """<yandex>
  <logger><level>warning</level><log>{d}/server.log</log><errorlog>{d}/error.log</errorlog>
    <console>0</console></logger>
  <http_port>{http}</http_port>
  <tcp_port>{tcp}</tcp_port>
  <listen_host>127.0.0.1</listen_host>
  <path>{d}/data/</path>
  <tmp_path>{d}/tmp/</tmp_path>
  <user_files_path>{d}/user_files/</user_files_path>
  <format_schema_path>{d}/format_schemas/</format_schema_path>
  <users_config>{d}/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <mark_cache_size>268435456</mark_cache_size>
</yandex>
"""
USERS = """<yandex>
  <profiles><default><max_memory_usage>2000000000</max_memory_usage></default></profiles>
  <users><{user}><password>{password}</password><networks><ip>127.0.0.1</ip></networks>
    <profile>default</profile><quota>default</quota></{user}></users>
  <quotas><default><interval><duration>3600</duration><queries>0</queries><errors>0</errors>
    <result_rows>0</result_rows><read_rows>0</read_rows><execution_time>0</execution_time>
  </interval></default></quotas>
</yandex>
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_with_parent():
    """The server dies with the test, however the test ends (SIGKILL included)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def server_binary():
    return shutil.which("clickhouse-server") or (
        "/usr/sbin/clickhouse-server" if os.path.exists("/usr/sbin/clickhouse-server") else None)


@harness.posix_only("vopa-fleet is built on Linux only")
@unittest.skipUnless(FLEET and os.path.exists(FLEET), "VOPA_FLEET is not set to the built vopa-fleet")
class Fleet(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vopa-e2e-fleet-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def fleet(self, *args, env=None, expect=0):
        e = dict(os.environ)
        e.update(env or {})
        proc = subprocess.run([FLEET] + list(args), cwd=self.tmp, env=e, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
        self.assertEqual(proc.stderr, b"", "vopa-fleet wrote to standard error")
        out = proc.stdout.decode()
        self.assertEqual(proc.returncode, expect, out)
        return out

    def start_clickhouse(self):
        binary = server_binary()
        if not binary:
            self.skipTest("clickhouse-server is not installed (scripts/setup installs it)")
        d = os.path.join(self.tmp, "clickhouse")
        os.makedirs(d)
        http = free_port()
        tcp = free_port()
        with open(os.path.join(d, "config.xml"), "w") as f:
            f.write(CONFIG.format(d=d, http=http, tcp=tcp))
        with open(os.path.join(d, "users.xml"), "w") as f:
            f.write(USERS.format(user=USER, password=PASSWORD))
        server = subprocess.Popen([binary, "--config-file=" + os.path.join(d, "config.xml")],
                                  cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, preexec_fn=end_with_parent)

        def stop():
            server.terminate()
            try:
                server.wait(30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        self.addCleanup(stop)
        url = "http://127.0.0.1:%d/" % http
        deadline = time.monotonic() + 120
        while True:
            try:
                with urllib.request.urlopen(url + "ping", timeout=2) as r:
                    if r.read().strip() == b"Ok.":
                        break
            except OSError:
                pass
            if server.poll() is not None or time.monotonic() > deadline:
                log = ""
                for name in ("error.log", "server.log"):
                    p = os.path.join(d, name)
                    if os.path.exists(p):
                        log += open(p, errors="replace").read()[-3000:]
                self.fail("clickhouse-server did not start: " + log)
            time.sleep(0.2)
        return url

    def test_sqlite_and_clickhouse_report_the_same_clusters_and_counts(self):
        url = self.start_clickhouse() + "fleet_test"
        env = {"VOPA_CLICKHOUSE_USER": USER, "VOPA_CLICKHOUSE_PASSWORD": PASSWORD}
        out = self.fleet("generate", "--out", "day", "--templates", FIXTURES, "--players", "300",
                         "--day", "2027-01-03")
        self.assertIn("made 1800 archives", out)
        sqlite = self.fleet("ingest", "--db", "fleet.db", "day")
        clickhouse = self.fleet("ingest", "--clickhouse", url, "day", env=env)
        for text in (sqlite, clickhouse):
            self.assertIn("1800 runs ingested, 0 already stored, 0 files skipped", text)
        again = self.fleet("ingest", "--clickhouse", url, "day", env=env)
        self.assertIn("0 runs ingested, 1800 already stored", again)

        a = json.loads(self.fleet("report", "--db", "fleet.db", "--json"))
        b = json.loads(self.fleet("report", "--clickhouse", url, "--json", env=env))
        self.assertEqual(len(a["clusters"]), 1, a["clusters"])
        self.assertEqual(a["clusters"][0]["address"], "198.19.0.1")
        self.assertEqual(a["clusters"][0]["hour"], "2027-01-03 20:00")
        for key in ("runs", "players", "clusters", "game_servers", "providers", "hours"):
            self.assertEqual(a[key], b[key], key)
        page = self.fleet("report", "--clickhouse", url, "--out", "fleet.html", env=env)
        self.assertIn("1800 runs, 1 cluster\n", page)
        with open(os.path.join(self.tmp, "fleet.html"), encoding="utf-8") as f:
            html = f.read()
        self.assertIn("<code>198.19.0.1</code>", html)
        self.assertNotIn(PASSWORD, html)
        for text in (clickhouse, again, page):
            self.assertNotIn(PASSWORD, text)
        # The same tables answer the same question.
        q = "SELECT count(*) AS n FROM hops WHERE owner = 'provider'"
        self.assertEqual(json.loads(self.fleet("sql", "--db", "fleet.db", "--json", q)),
                         json.loads(self.fleet("sql", "--clickhouse", url, "--json", q, env=env)))

    def test_a_wrong_password_is_a_clear_line_that_never_shows_it(self):
        url = self.start_clickhouse()
        out = self.fleet("report", "--clickhouse", url, "--json", expect=2,
                         env={"VOPA_CLICKHOUSE_USER": USER, "VOPA_CLICKHOUSE_PASSWORD": "wrong-pw"})
        self.assertIn("ClickHouse answered HTTP", out)
        self.assertNotIn("wrong-pw", out)

    def test_the_labs_real_archives_are_ingested_once(self):
        out = self.fleet("ingest", FIXTURES)
        self.assertIn("3 runs ingested, 3 already stored, 0 files skipped", out)
        out = self.fleet("ingest", os.path.join(FIXTURES, "provider-loss.zip"))
        self.assertIn("0 runs ingested, 1 already stored", out)


if __name__ == "__main__":
    unittest.main()
