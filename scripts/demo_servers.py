"""Stand-ins for the demo. Each mode prints one line when it is ready, then serves until killed
(traffic ends by itself). Every address is on loopback or in the demo's own network namespaces.

  local PORT                  an HTTP proxy on 127.0.0.1 that answers the descriptor request with a
                              record naming 127.0.0.1:PORT and the public-address request with
                              127.0.0.1, and a TCP listener on 127.0.0.1:PORT; prints the proxy
  proxy HOST PORT PUBLIC      the proxy alone, its record naming HOST:PORT, its address PUBLIC
  game HOST PORT              the game server: a TCP listener on HOST:PORT that reads what
                              arrives, and a name server on HOST:53 that knows the host by the
                              name game-server.demo.invalid (for nslookup); prints "ready"
  traffic HOST PORT           game traffic: a connection to HOST:PORT every 2 seconds carrying a
                              short message, 40 at most
  play HOST PORT SECONDS      a game being played: one connection to HOST:PORT that sends a short
                              message every 50 ms for SECONDS, as a game client does; connects
                              again if the connection fails
"""
import http.server
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse

GAME_NAME = "game-server.demo.invalid"


def listen(host, port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(16)

    def serve(conn):
        with conn:
            conn.settimeout(5)
            try:
                while conn.recv(65536):
                    pass
            except OSError:
                pass

    def accept_forever():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_forever, daemon=True).start()


def proxy(game_host, game_port, public):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path == "/argument.ini":
                body = ("[server]\nversion=1\nlist=IP:16:%s:%d IP:17:%s:6000\n"
                        % (game_host, game_port, game_host)).encode()
            elif path == "/ip":
                body = (public + "\n").encode()
            else:
                body = b"not found"
            self.send_response(200 if path in ("/argument.ini", "/ip") else 404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d" % server.server_address[1]


def encode_name(name):
    return b"".join(bytes([len(part)]) + part.encode() for part in name.split(".") if part) + b"\0"


def name_server(host):
    """Answers PTR for the host's reverse name and A for GAME_NAME; anything else is unknown."""
    reverse = ".".join(reversed(host.split("."))) + ".in-addr.arpa"
    records = {(reverse, 12): encode_name(GAME_NAME), (GAME_NAME, 1): socket.inet_aton(host)}
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, 53))

    def serve():
        while True:
            query, peer = sock.recvfrom(512)
            if len(query) < 12:
                continue
            labels, pos = [], 12
            while pos < len(query) and query[pos]:
                labels.append(query[pos + 1:pos + 1 + query[pos]].decode("ascii", "replace"))
                pos += 1 + query[pos]
            question = query[12:pos + 5]
            if len(question) < pos + 5 - 12:
                continue
            qtype = struct.unpack(">H", query[pos + 1:pos + 3])[0]
            name = ".".join(labels).lower()
            data = records.get((name, qtype))
            known = any(n == name for n, _ in records)
            flags = 0x8580 if data or known else 0x8583  # authoritative; NXDOMAIN when unknown
            answer = b""
            if data:
                answer = struct.pack(">HHHIH", 0xC00C, qtype, 1, 60, len(data)) + data
            sock.sendto(query[:2] + struct.pack(">HHHHH", flags, 1, 1 if data else 0, 0, 0)
                        + question + answer, peer)

    threading.Thread(target=serve, daemon=True).start()


def traffic(host, port):
    for i in range(40):
        try:
            with socket.create_connection((host, port), 5) as conn:
                conn.sendall(b"demo game traffic %d\n" % i)
        except OSError:
            pass
        time.sleep(2)


def play(host, port, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection((host, port), 5) as conn:
                # Games send each message at once rather than wait to fill a segment.
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                while time.monotonic() < end:
                    conn.sendall(b"p" * 20)
                    time.sleep(0.05)
        except OSError:
            time.sleep(1)


def main(args):
    # Ctrl+C at the terminal is for the program under demonstration; the demo ends the stand-ins.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    mode = args[0] if args else "local"
    if mode == "local":
        port = int(args[1]) if len(args) > 1 else 64717
        listen("127.0.0.1", port)
        print(proxy("127.0.0.1", port, "127.0.0.1"), flush=True)
    elif mode == "proxy":
        print(proxy(args[1], int(args[2]), args[3]), flush=True)
    elif mode == "game":
        listen(args[1], int(args[2]))
        name_server(args[1])
        print("ready", flush=True)
    elif mode == "traffic":
        traffic(args[1], int(args[2]))
        return
    elif mode == "play":
        play(args[1], int(args[2]), float(args[3]))
        return
    else:
        sys.exit("unknown mode " + mode)
    threading.Event().wait()


if __name__ == "__main__":
    main(sys.argv[1:])
