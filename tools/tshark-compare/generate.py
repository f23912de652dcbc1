#!/usr/bin/env python3
"""generate.py SEED FILE: a few random TCP conversations written as a classic pcap file (nanosecond
time stamps, Ethernet), the same for the same seed. They hold what the analysis must read as tshark
does: loss before and at the capture point, duplicates, reordering, segments sent again after a
time-out or after duplicate ACKs, keep-alives, zero windows and their probes, window scaling,
ACKs of data never seen, FIN and RST endings, ports used again, time stamps that go backwards,
IPv4 and IPv6. Checksums are left at zero: tshark does not check them by default."""
import random, struct, sys

def ip4(src, dst, proto, payload, ident=0):
    h = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(payload), ident & 0xffff, 0x4000, 64, proto, 0,
                    bytes(src), bytes(dst))
    return h + payload

def ip6(src, dst, proto, payload):
    return struct.pack('!IHBB16s16s', 0x60000000, len(payload), proto, 64, bytes(src), bytes(dst)) + payload

def tcp(sport, dport, seq, ack, flags, win, payload=b'', opts=b''):
    while len(opts) % 4: opts += b'\x01'
    off = (20 + len(opts)) // 4
    return struct.pack('!HHIIBBHHH', sport, dport, seq & 0xffffffff, ack & 0xffffffff, off << 4, flags,
                       win, 0, 0) + opts + payload

FIN, SYN, RST, PSH, ACK = 1, 2, 4, 8, 16

class Conn:
    def __init__(self, r, v6):
        self.r = r
        self.v6 = v6
        if v6:
            self.a = [0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [r.randrange(1, 250)]
            self.b = [0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [r.randrange(1, 250)]
        else:
            self.a = [10, 0, r.randrange(0, 4), r.randrange(1, 250)]
            self.b = [10, 1, 0, r.randrange(1, 250)]
        self.pa = r.choice([r.randrange(1024, 65535), 40000, 50000])
        self.pb = r.choice([80, 443, 64717, 7000, r.randrange(1, 65535)])
        wrap = r.random() < 0.2
        self.isn = [r.randrange(0, 2**32) if not wrap else 2**32 - r.randrange(1, 3000) for _ in range(2)]
        self.nxt = list(self.isn)
        self.acked = list(self.isn)  # what each side has acknowledged of the other: acked[d] = ack sent by d
        self.win = [r.choice([0, 1000, 8192, 65535]) or 65535 for _ in range(2)]
        self.scale = [r.choice([None, 0, 2, 7, 14]) for _ in range(2)]

    def frame(self, d, seq, ack, flags, win, payload=b'', opts=b''):
        src, dst = (self.a, self.b) if d == 0 else (self.b, self.a)
        sp, dp = (self.pa, self.pb) if d == 0 else (self.pb, self.pa)
        seg = tcp(sp, dp, seq, ack, flags, win, payload, opts)
        pkt = ip6(src, dst, 6, seg) if self.v6 else ip4(src, dst, 6, seg)
        eth = b'\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02' + (b'\x86\xdd' if self.v6 else b'\x08\x00')
        return eth + pkt

def conversation(r, c, t0):
    """Frames (time, bytes) of one conversation as seen at the client."""
    out = []
    t = t0
    rtt = r.choice([0.0001, 0.002, 0.02, 0.1, 0.3])
    def step(lo=0.0, hi=None):
        nonlocal t
        t += r.uniform(lo, hi if hi is not None else rtt)
        return t
    handshake = r.random() < 0.8
    if handshake:
        o = [b'\x02\x04\x05\xb4']
        if c.scale[0] is not None: o.append(b'\x01\x03\x03' + bytes([c.scale[0]]))
        syn = c.frame(0, c.isn[0], 0, SYN, c.win[0], opts=b''.join(o))
        out.append((step(), syn))
        for _ in range(r.choice([0, 0, 0, 1, 2])):
            out.append((step(1, 3), syn))  # SYN sent again
        o = [b'\x02\x04\x05\xb4']
        if c.scale[1] is not None: o.append(b'\x01\x03\x03' + bytes([c.scale[1]]))
        synack = c.frame(1, c.isn[1], c.isn[0] + 1, SYN | ACK, c.win[1], opts=b''.join(o))
        out.append((step(rtt, rtt * 1.2), synack))
        if r.random() < 0.1: out.append((step(0.5, 1.5), synack))
        c.nxt = [c.isn[0] + 1, c.isn[1] + 1]
        c.acked = [c.nxt[1], c.nxt[0]]
        out.append((step(0, 0.001), c.frame(0, c.nxt[0], c.nxt[1], ACK, c.win[0] >> 0)))
    else:
        c.nxt = [c.isn[0] + 1, c.isn[1] + 1]
        c.acked = [c.nxt[1], c.nxt[0]]
    sent = [[], []]  # (seq, payload) per side
    for _ in range(r.randrange(3, 60)):
        d = r.randrange(2)
        ev = r.random()
        win = r.choice([c.win[d]] * 6 + [0, r.randrange(0, 65535)])
        if ev < 0.55:  # new data
            n = r.choice([1, 10, 100, 536, 1448, r.randrange(1, 1500)])
            p = bytes(n)
            f = c.frame(d, c.nxt[d], c.nxt[1 - d], ACK | PSH, win, p)
            sent[d].append((c.nxt[d], p))
            if r.random() < 0.1:  # lost before the capture point
                pass
            else:
                out.append((step(0, rtt / 3), f))
            c.nxt[d] += n
        elif ev < 0.7:  # pure ACK of everything seen
            out.append((step(0, rtt / 3), c.frame(d, c.nxt[d], c.nxt[1 - d], ACK, win)))
        elif ev < 0.78 and sent[d]:  # resend an old segment, after a time-out or quickly
            s, p = r.choice(sent[d][-4:])
            gap = r.choice([0.0005, 0.002, rtt, 0.2, 1.0])
            out.append((step(gap, gap * 1.5), c.frame(d, s, c.nxt[1 - d], ACK | PSH, win, p)))
        elif ev < 0.84 and sent[1 - d]:  # duplicate ACKs for an older segment, then maybe its resend
            s, p = sent[1 - d][-1] if r.random() < 0.5 else r.choice(sent[1 - d])
            for _ in range(r.choice([1, 2, 3, 4])):
                out.append((step(0, 0.002), c.frame(d, c.nxt[d], s, ACK, c.win[d])))
            if r.random() < 0.7:
                out.append((step(0, r.choice([0.005, 0.03])), c.frame(1 - d, s, c.nxt[d], ACK | PSH, c.win[1 - d], p)))
        elif ev < 0.88:  # keep-alive and its answer
            n = r.choice([0, 1])
            out.append((step(1, 5), c.frame(d, c.nxt[d] - 1, c.nxt[1 - d], ACK, c.win[d], bytes(n))))
            if r.random() < 0.8:
                out.append((step(0, rtt), c.frame(1 - d, c.nxt[1 - d], c.nxt[d], ACK, c.win[1 - d])))
        elif ev < 0.92:  # zero window, probe, window update
            out.append((step(0, rtt), c.frame(d, c.nxt[d], c.nxt[1 - d], ACK, 0)))
            if r.random() < 0.7:
                out.append((step(0.2, 1), c.frame(1 - d, c.nxt[1 - d], c.nxt[d], ACK, c.win[1 - d], b'\x00')))
                if r.random() < 0.5:
                    c.nxt[1 - d] += 1
                out.append((step(0, rtt), c.frame(d, c.nxt[d], c.nxt[1 - d], ACK, r.choice([0, 0, c.win[d]]))))
            out.append((step(0, rtt), c.frame(d, c.nxt[d], c.nxt[1 - d], ACK, c.win[d])))
        elif ev < 0.96:  # the window changes
            c.win[d] = r.choice([1000, 8192, 65535, r.randrange(1, 65535)])
            out.append((step(0, rtt), c.frame(d, c.nxt[d], c.nxt[1 - d], ACK, c.win[d])))
        else:  # an ACK for data never seen
            out.append((step(0, rtt), c.frame(d, c.nxt[d], c.nxt[1 - d] + r.choice([1, 100, 1448]), ACK, c.win[d])))
    end = r.random()
    d = r.randrange(2)
    if end < 0.4:
        out.append((step(), c.frame(d, c.nxt[d], c.nxt[1 - d], FIN | ACK, c.win[d])))
        out.append((step(), c.frame(1 - d, c.nxt[1 - d], c.nxt[d] + 1, FIN | ACK, c.win[1 - d])))
        if r.random() < 0.2: out.append((step(0.2, 1), c.frame(d, c.nxt[d], c.nxt[1 - d], FIN | ACK, c.win[d])))
        out.append((step(), c.frame(d, c.nxt[d] + 1, c.nxt[1 - d] + 1, ACK, c.win[d])))
    elif end < 0.6:
        flags = RST if r.random() < 0.5 else RST | ACK
        out.append((step(), c.frame(d, c.nxt[d] + r.choice([0, 0, 5]), c.nxt[1 - d] if flags & ACK else 0, flags, 0)))
    return out

def perturb(r, frames):
    out = list(frames)
    for _ in range(r.choice([0, 0, 1, 3, 8])):
        if len(out) < 3: break
        i = r.randrange(1, len(out) - 1)
        k = r.random()
        if k < 0.4:  # swap two neighbours (a reordering seen at the capture point)
            (t1, f1), (t2, f2) = out[i], out[i + 1]
            out[i], out[i + 1] = (t1, f2), (t2, f1)
        elif k < 0.7:  # a frame duplicated on the wire
            t, f = out[i]
            out.insert(i + 1, (t + r.choice([0.00001, 0.001]), f))
        elif k < 0.9:  # a frame the capture missed
            del out[i]
        else:  # a time stamp that goes backwards
            t, f = out[i]
            out[i] = (t - r.choice([0.001, 1.0]), f)
    return out

def pcap(path, frames):
    with open(path, 'wb') as fh:
        fh.write(struct.pack('<IHHiIII', 0xa1b23c4d, 2, 4, 0, 0, 65535, 1))
        for t, f in frames:
            sec = int(t)
            ns = int(round((t - sec) * 1e9))
            if ns >= 10**9: sec, ns = sec + 1, ns - 10**9
            fh.write(struct.pack('<IIII', sec, ns, len(f), len(f)) + f)

def main():
    if len(sys.argv) != 3:
        sys.exit('usage: generate.py SEED FILE')
    seed = int(sys.argv[1]); path = sys.argv[2]
    r = random.Random(seed)
    convs = []
    n = r.choice([1, 1, 2, 3])
    reuse = r.random() < 0.15
    base = None
    for i in range(n):
        c = Conn(r, r.random() < 0.2)
        if reuse and base is not None:
            c.a, c.b, c.pa, c.pb, c.v6 = base.a, base.b, base.pa, base.pb, base.v6
        base = c
        t0 = 1700000000 + (i * 30 if reuse else r.uniform(0, 1))
        convs.append(perturb(r, conversation(r, c, t0)))
    # Conversations on ports used again follow one another; others interleave by time.
    frames = [f for cv in convs for f in cv]
    if not reuse:
        frames.sort(key=lambda x: x[0])
    pcap(path, frames)

main()
