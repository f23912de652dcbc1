"""vopa-fleet's benchmark (not a test): 10,000 archives of lab-sized runs (made by
`vopa-fleet generate` from the lab's summary.json files) ingested into SQLite by the program and
by its peer (bench/fleet_peer.py: Python's zipfile, json and sqlite3, one transaction per archive
the same way), and into ClickHouse by the program on a server of the benchmark's own on loopback;
the peak memory of an ingest of 2,000 and of 10,000 archives; then the report over a million runs
(the 10,000 repeated on 100 days, in SQLite and in ClickHouse). Wall times are the best of
`--repeat` runs, with warm file caches. Build first:

    cmake --preset linux-release && cmake --build --preset linux-release --target vopa-fleet
    python3 bench/fleet_bench.py [--archives 10000] [--repeat 2]
"""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, HERE)
import e2e_fleet  # noqa: E402  (the ClickHouse server the end-to-end test starts)
import fleet_peer  # noqa: E402

FLEET = os.path.join(ROOT, "build", "linux-release", "vopa-fleet")
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "fleet")


def timed(cmd, env=None):
    """Wall seconds and peak resident kilobytes of one command (GNU time)."""
    e = dict(os.environ)
    e.update(env or {})
    out = subprocess.run(["/usr/bin/time", "-f", "@@ %e %M"] + cmd, env=e, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=True)
    line = [l for l in out.stderr.decode().splitlines() if l.startswith("@@ ")][-1]
    seconds, kb = line.split()[1:]
    return float(seconds), int(kb), out.stdout.decode()


def best(repeat, fresh, cmd, env=None):
    results = []
    for _ in range(repeat):
        fresh()
        results.append(timed(cmd, env))
    return min(results, key=lambda r: r[0])


class ClickHouse:
    def __init__(self, tmp):
        self.case = e2e_fleet.Fleet("test_the_labs_real_archives_are_ingested_once")
        self.case.tmp = tmp
        self.url = self.case.start_clickhouse()
        self.env = {"VOPA_CLICKHOUSE_USER": e2e_fleet.USER,
                    "VOPA_CLICKHOUSE_PASSWORD": e2e_fleet.PASSWORD}

    def post(self, sql):
        req = urllib.request.Request(self.url, data=sql.encode(), headers={
            "X-ClickHouse-User": e2e_fleet.USER, "X-ClickHouse-Key": e2e_fleet.PASSWORD})
        try:
            with urllib.request.urlopen(req, timeout=600) as r:
                return r.read().decode()
        except urllib.error.HTTPError as e:
            sys.exit("ClickHouse: %s\n%s" % (e, e.read().decode(errors="replace")[:2000]))

    def close(self):
        self.case.doCleanups()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--archives", type=int, default=10000)
    ap.add_argument("--repeat", type=int, default=2)
    args = ap.parse_args()
    if not os.path.exists(FLEET):
        sys.exit("build the release first: " + FLEET)
    tmp = tempfile.mkdtemp(prefix="vopa-fleet-bench-")
    try:
        players = (args.archives + 5) // 6
        day = os.path.join(tmp, "day")
        subprocess.run([FLEET, "generate", "--out", day, "--templates", FIXTURES, "--players",
                        str(players)], check=True, stdout=subprocess.DEVNULL)
        # Lab-sized: each archive also holds the lab run's other files (its log, captures, page).
        with zipfile.ZipFile(os.path.join(FIXTURES, "provider-loss.zip")) as lab:
            others = [(i, lab.read(i)) for i in lab.infolist() if i.filename != "summary.json"]
        files = sorted(os.listdir(day))
        for f in files:
            with zipfile.ZipFile(os.path.join(day, f), "a", zipfile.ZIP_DEFLATED) as z:
                for info, data in others:
                    z.writestr(info, data)
        size = sum(os.path.getsize(os.path.join(day, f)) for f in files)
        print("archives: %d, %.1f KB each on average" % (len(files), size / len(files) / 1024))
        small = os.path.join(tmp, "small")
        os.makedirs(small)
        for f in files[:len(files) // 5]:
            os.link(os.path.join(day, f), os.path.join(small, f))

        db = os.path.join(tmp, "fleet.db")
        peer_db = os.path.join(tmp, "peer.db")

        def fresh(path):
            def remove():
                for suffix in ("", "-wal", "-shm"):
                    if os.path.exists(path + suffix):
                        os.remove(path + suffix)
            return remove

        s, kb, _ = best(args.repeat, fresh(db), [FLEET, "ingest", "--db", db, day])
        print("vopa-fleet ingest into SQLite: %.2f s, peak %d MB" % (s, kb // 1024))
        ps, pkb, _ = best(args.repeat, fresh(peer_db), [sys.executable, fleet_peer.__file__, peer_db, day])
        print("Python peer into SQLite:       %.2f s, peak %d MB  (program/peer %.2f)" % (
            ps, pkb // 1024, s / ps))
        s2, kb2, _ = best(1, fresh(os.path.join(tmp, "small.db")),
                          [FLEET, "ingest", "--db", os.path.join(tmp, "small.db"), small])
        print("memory bounded by one archive: peak %d MB for %d archives, %d MB for %d" % (
            kb2 // 1024, len(files) // 5, kb // 1024, len(files)))
        s3, _, _ = timed([FLEET, "ingest", "--db", db, day])
        print("second ingest of the same archives (nothing new): %.2f s" % s3)

        ch = ClickHouse(tmp)
        try:
            def drop():
                ch.post("DROP DATABASE IF EXISTS bench")
            cs, ckb, _ = best(args.repeat, drop, [FLEET, "ingest", "--clickhouse", ch.url + "bench", day],
                              ch.env)
            print("vopa-fleet ingest into ClickHouse: %.2f s, peak %d MB" % (cs, ckb // 1024))

            # A million runs: the day's runs again on 99 more days.
            cols = fleet_peer.RUNS
            shifted = {"run_key": "run_key || '-%d'", "time": "datetime(time, '+%d days')",
                       "hour": "strftime('%%Y-%%m-%%d %%H:00', datetime(time, '+%d days'))",
                       "day": "date(time, '+%d days')"}
            con = sqlite3.connect(db)
            for k in range(1, 100):
                con.execute("INSERT INTO runs SELECT %s FROM runs WHERE run_key NOT LIKE '%%-%%'" % ", ".join(
                    (shifted[c] % k) if c in shifted else c for c in cols))
            con.commit()
            n = con.execute("SELECT count(*) FROM runs").fetchone()[0]
            con.close()
            ch_shift = {"run_key": "concat(run_key, '-%d')", "time": "time + %d * 86400",
                        "hour": "concat(substring(toString(time + %d * 86400), 1, 13), ':00')",
                        "day": "toString(toDate(time + %d * 86400))"}
            for k in range(1, 100):
                ch.post("INSERT INTO bench.runs SELECT %s FROM bench.runs WHERE position(run_key, '-') = 0" %
                        ", ".join((ch_shift[c] % k) if c in ch_shift else c for c in cols))
            chn = int(ch.post("SELECT count() FROM bench.runs"))
            rs, rkb, out = best(args.repeat, lambda: None, [FLEET, "report", "--db", db, "--json"])
            print("report over %d runs, SQLite:     %.2f s, peak %d MB" % (n, rs, rkb // 1024))
            crs, crkb, cout = best(args.repeat, lambda: None,
                                   [FLEET, "report", "--clickhouse", ch.url + "bench", "--json"], ch.env)
            print("report over %d runs, ClickHouse: %.2f s, peak %d MB" % (chn, crs, crkb // 1024))
            import json
            a, b = json.loads(out), json.loads(cout)
            print("same clusters and counts: %s (%d clusters)" % (
                all(a[k] == b[k] for k in ("runs", "players", "clusters", "game_servers", "providers")),
                len(a["clusters"])))
        finally:
            ch.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
