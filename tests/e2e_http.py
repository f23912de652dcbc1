"""The descriptor request against servers that misbehave, end to end: an endless body ends the
run with the body limit's error, and a proxy's user name and password never show, whatever they
hold."""
import socket
import threading
import unittest

import harness

BODY_LIMIT = 16 << 20


class EndlessBody:
    """Answers every request with a header and then a body that never ends."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.listener.getsockname()[1]

    def _serve(self):
        block = b"x" * 65536
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                try:
                    request = b""
                    while b"\r\n\r\n" not in request:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        request += chunk
                    conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                    while not self.stopping.is_set():
                        conn.sendall(block)
                except OSError:
                    pass  # the client stopped reading and went

    def close(self):
        self.stopping.set()
        self.listener.close()
        self.thread.join(10)


class Http(harness.RunTest):
    def test_endless_descriptor_body_ends_with_the_limit(self):
        server = EndlessBody()
        self.addCleanup(server.close)
        result = self.run_tool(server)
        self.assertEqual(result.status, 1, result.text())
        texts = [line[20:] for line in result.log().splitlines()]
        why = "the body is larger than the limit of %d bytes" % BODY_LIMIT
        self.assertEqual(texts, ["讀取 HTTP 響應內容失敗: " + why, "出錯: 讀取 HTTP 響應內容失敗: " + why])

    def test_proxy_credentials_never_show(self):
        # No scheme, "://" and '@' in the password, and nobody listening at the proxy's port.
        closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        closed.bind(("127.0.0.1", 0))
        self.addCleanup(closed.close)

        class Proxy:
            url = "alice:Pa://55@word@127.0.0.1:%d" % closed.getsockname()[1]
        result = self.run_tool(Proxy())
        self.assertEqual(result.status, 1, result.text())
        log = result.log()
        self.assertIn("HTTP GET 請求失敗: ", log)
        # Pieces of the password that no error text would hold by chance (a port number may well
        # contain "55").
        for secret in ("alice", "Pa:", "Pa://", "55@", "@word", "word@"):
            self.assertNotIn(secret, result.text())
            self.assertNotIn(secret, log)


if __name__ == "__main__":
    unittest.main()
