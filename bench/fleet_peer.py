"""The peer of vopa-fleet's ingest: a plain loader with Python's zipfile, json and sqlite3, batched
the same way (one transaction per archive, a run already stored skipped by its key), into the
same tables. It reads what the program reads, with none of its checks of hostile input.

    python3 bench/fleet_peer.py fleet.db FOLDER
"""
import hashlib
import json
import os
import sqlite3
import sys
import zipfile

RUNS = ("run_key time hour day source schema_version program version build operating_system "
        "descriptor_host server public_address public_kind public_24 link_kind wifi_signal_dbm "
        "verdict leading_finding leading_severity finding_ids loss_starts loss_hop loss_address "
        "loss_owner latency_jump_hop latency_jump_address event_kind event_address event_24 "
        "event_owner event_shared provider_address provider_16").split()
TABLES = {
    "runs": RUNS,
    "findings": "run_key time position id severity figures".split(),
    "hops": ("run_key time hop address owner sent received loss_percent best_ms mean_ms "
             "worst_ms").split(),
    "connections": ("run_key time position client server lost_to_server_percent "
                    "lost_to_client_percent longest_freeze_s ended_by").split(),
    "seconds": ("run_key time second server_ms server_lost loss_hop_ms loss_hop_lost "
                "game_bytes_to_server game_bytes_from_server game_resent interface_bytes_in "
                "interface_bytes_out").split(),
}


def net(address, parts):
    p = address.split(".")
    if len(p) != 4:
        return ""
    return ".".join(p[:parts] + ["0"] * (4 - parts)) + "/%d" % (8 * parts)


def private(address):
    p = address.split(".")
    if len(p) != 4:
        return True
    a, b = int(p[0]), int(p[1])
    return a in (0, 10, 127) or (a == 100 and 64 <= b < 128) or (a == 172 and 16 <= b < 32) or \
        (a == 192 and b == 168) or (a == 169 and b == 254)


def g(d, *keys):
    for k in keys:
        if not isinstance(d, dict):
            return None
        d = d.get(k)
    return d


def rows(text, source):
    doc = json.loads(text)
    key = hashlib.sha1(text).hexdigest()
    start = doc["run"]["start"]
    t = start[:10] + " " + start[11:19]  # the generated runs are in UTC
    findings = doc.get("findings") or []
    lead = next((f for s in ("problem", "notice") for f in findings if f["severity"] == s), None) or \
        next((f for f in findings if f["id"] == "no_problem"), None) or (findings[0] if findings else {})
    path = doc.get("path") or {}
    hops = []
    for h in path.get("hops") or []:
        best = max(h["addresses"], key=lambda a: a["answers"])["address"] if h["addresses"] else ""
        hops.append((key, t, h["hop"], best, h.get("owner") or "", h["sent"], h["received"],
                     h.get("loss_percent"), h.get("best_ms"), h.get("mean_ms"), h.get("worst_ms")))
    reading = path.get("reading") or {}

    def hop_of(n):
        return next(((h[3], h[4]) for h in hops if h[2] == n), ("", ""))
    loss_hop, jump_hop = reading.get("loss_from_hop"), reading.get("latency_jump_hop")
    loss_address, loss_owner = hop_of(loss_hop) if loss_hop else ("", "")
    jump_address, jump_owner = hop_of(jump_hop) if jump_hop else ("", "")
    kind, ev, owner = ("loss", loss_address, loss_owner) if loss_address else \
        (("latency", jump_address, jump_owner) if jump_address else ("", "", ""))
    shared = int(bool(ev) and owner != "own network" and not private(ev))
    provider = next((h[3] for h in hops if h[4] == "provider" and not private(h[3])), "")
    public = g(doc, "public_address", "address") or ""
    run = (key, t, t[:13] + ":00", t[:10], source, doc["schema_version"], g(doc, "program", "name"),
           g(doc, "program", "version"), g(doc, "program", "build"),
           g(doc, "program", "operating_system"), g(doc, "descriptor", "host"), path.get("target"),
           public, g(doc, "public_address", "kind"), net(public, 3), g(doc, "link", "kind"),
           g(doc, "link", "wifi", "signal_dbm"), g(doc, "verdict", "outcome"), lead.get("id"),
           lead.get("severity"), ",".join(f["id"] for f in findings), reading.get("loss_starts"),
           loss_hop, loss_address, loss_owner, jump_hop, jump_address, kind, ev, net(ev, 3), owner,
           shared, provider, net(provider, 2))
    out = {"runs": [run], "hops": hops,
           "findings": [(key, t, i, f["id"], f["severity"], json.dumps(f.get("figures")))
                        for i, f in enumerate(findings)],
           "connections": [(key, t, i, c["client"], c["server"], g(c, "loss", "to_server", "percent"),
                            g(c, "loss", "to_client", "percent"), g(c, "freeze", "longest_s"),
                            c["ended_by"]) for i, c in enumerate(g(doc, "connections", "game") or [])],
           "seconds": [(key, t, s["second"], g(s, "server", "mean_ms"),
                        (g(s, "server", "sent") or 0) - (g(s, "server", "received") or 0),
                        g(s, "loss_hop", "mean_ms"),
                        (g(s, "loss_hop", "sent") or 0) - (g(s, "loss_hop", "received") or 0),
                        g(s, "game", "bytes_to_server"), g(s, "game", "bytes_from_server"),
                        g(s, "game", "resent"), g(s, "interface", "bytes_in") or 0,
                        g(s, "interface", "bytes_out") or 0) for s in doc.get("timeline") or []]}
    return key, out


def main(db_path, folder):
    db = sqlite3.connect(db_path, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=NORMAL")
    for name, columns in TABLES.items():
        db.execute("CREATE TABLE IF NOT EXISTS %s (%s)" % (name, ", ".join(
            c + (" PRIMARY KEY" if name == "runs" and c == "run_key" else "") for c in columns)))
    stored = already = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".zip"):
            continue
        with zipfile.ZipFile(os.path.join(folder, name)) as z:
            text = z.read("summary.json")
        key, tables = rows(text, name)
        if db.execute("SELECT 1 FROM runs WHERE run_key = ?", (key,)).fetchone():
            already += 1
            continue
        db.execute("BEGIN")
        for table, values in tables.items():
            if values:
                db.executemany("INSERT INTO %s VALUES (%s)" % (table, ",".join("?" * len(values[0]))),
                               values)
        db.execute("COMMIT")
        stored += 1
    print("%d runs ingested, %d already stored" % (stored, already))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
