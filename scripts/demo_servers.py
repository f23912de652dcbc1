"""Stand-ins for the demo, on 127.0.0.1 only: an HTTP proxy that answers the descriptor request
with a record naming 127.0.0.1 and the game port, and the public-address request with 127.0.0.1;
and a TCP listener on that game port. Prints the proxy address, then serves until killed."""
import http.server
import socket
import sys
import threading
import urllib.parse

game_port = int(sys.argv[1]) if len(sys.argv) > 1 else 64717

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", game_port))
listener.listen(16)


def accept_forever():
    while True:
        conn, _ = listener.accept()
        conn.close()


threading.Thread(target=accept_forever, daemon=True).start()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/argument.ini":
            body = ("[server]\nversion=1\nlist=IP:16:127.0.0.1:%d IP:17:127.0.0.1:6000\n"
                    % game_port).encode()
        elif path == "/ip":
            body = b"127.0.0.1\n"
        else:
            body = b"not found"
        self.send_response(200 if path in ("/argument.ini", "/ip") else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
