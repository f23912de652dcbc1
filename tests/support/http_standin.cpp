/*
 * A small HTTP server on the loopback address for tests. The constructor opens a listening socket
 * and starts one thread, which takes connections one at a time: it reads the request head, records
 * it, lets the handler answer and closes the connection. Recorded requests are shared with the
 * test under mutex_, and stopping_ tells the thread and a running send or wait to give up. A slow
 * handler therefore holds up later clients and the destructor, which joins the thread.
 */
#include "tests/support/http_standin.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#ifdef _WIN32
#include "platform/win32.h"
using SocketLen = int;
using Socket = SOCKET;
constexpr int kNoSignal = 0;
static void closeSocket(intptr_t s) { closesocket(static_cast<SOCKET>(s)); }
static void startSockets() {
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketLen = socklen_t;
using Socket = int;
constexpr int kNoSignal = MSG_NOSIGNAL;  // a client that has gone must not end the test binary
static void closeSocket(intptr_t s) { close(static_cast<int>(s)); }
static void startSockets() {}
#endif

namespace vopa::testsupport {

// True means that all the data was handed to the socket and no stop was asked for, not that the
// client has read it.
bool StandInClient::send(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // Waits for room in slices, so a client that stops reading cannot hold the stand-in.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(static_cast<Socket>(socket_), &writable);
    // Set up again each round, because select changes the set and may change the time. 50000
    // microseconds is 50 ms, the longest a stop goes unnoticed here.
    timeval slice{0, 50000};
    int ready = select(static_cast<int>(socket_) + 1, nullptr, &writable, nullptr, &slice);
    if (stopping_ || ready < 0) return false;
    if (ready == 0) continue;
    // At most 1 MiB per call keeps the length within an int; a partial send moves done on by what
    // was taken.
    auto n = ::send(static_cast<Socket>(socket_), data.data() + done,
                    static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20)), kNoSignal);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return !stopping_;
}

bool StandInClient::wait(std::chrono::milliseconds time) {
  auto until = std::chrono::steady_clock::now() + time;
  while (!stopping_) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<Socket>(socket_), &readable);
    timeval slice{0, static_cast<long>(std::min<long long>(left.count(), 50000))};
    int ready = select(static_cast<int>(socket_) + 1, &readable, nullptr, nullptr, &slice);
    if (ready < 0) return false;
    if (ready > 0) {  // the client sent more, or closed: only the end matters here
      char buf[4096];
      // Reading also drains what arrived; left unread, it would make every later select return at
      // once.
      if (recv(static_cast<Socket>(socket_), buf, sizeof buf, 0) <= 0) return false;
    }
  }
  return false;
}

HttpStandIn::HttpStandIn(std::function<std::string(const SeenRequest&)> handler)
    : handler_(std::move(handler)) {
  start();
}

HttpStandIn::HttpStandIn(Streaming streaming) : streaming_(std::move(streaming.handler)) {
  start();
}

void HttpStandIn::start() {
  startSockets();
  auto s = socket(AF_INET, SOCK_STREAM, 0);
  listener_ = static_cast<intptr_t>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below for url().
  addr.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(s, 16);
  SocketLen len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() needs the listener ready.
  thread_ = std::thread([this] { serve(); });
}

HttpStandIn::~HttpStandIn() {
  // Set before the connection below, so that serve() sees it when accept returns. The listener is
  // closed after the join, when the thread no longer uses it.
  stopping_ = true;
  // Wake accept() with a connection of our own, then close.
  auto s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  closeSocket(static_cast<intptr_t>(s));
  thread_.join();
  closeSocket(listener_);
}

std::string HttpStandIn::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> HttpStandIn::requests() {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, as the thread may be adding a request meanwhile.
  return seen_;
}

std::string HttpStandIn::response(int status, const std::string& body,
                                  const std::string& extraHeaders) {
  // extraHeaders must end each header with \r\n, because the blank line before the body follows
  // directly.
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extraHeaders + "\r\n" + body;
}

void HttpStandIn::serve() {
  for (;;) {
    auto c = accept(static_cast<decltype(socket(0, 0, 0))>(listener_), nullptr, nullptr);
    if (stopping_) {
      closeSocket(static_cast<intptr_t>(c));
      return;
    }
    std::string head;
    char buf[4096];
    // The head may come in pieces, so the search covers all of it so far. If the client closes
    // early, what did arrive is parsed.
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    SeenRequest req;
    auto lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    // The target lies between the first and last space: "GET /a?b=1 HTTP/1.1" gives GET and
    // /a?b=1. With fewer than two spaces both fields stay empty.
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 != std::string::npos && sp2 > sp1) {
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    for (size_t pos = lineEnd + 2; lineEnd != std::string::npos && pos < head.size();) {
      auto end = head.find("\r\n", pos);
      // An empty line ends the headers, so body bytes received along with the head are not parsed.
      if (end == std::string::npos || end == pos) break;
      std::string h = head.substr(pos, end - pos);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        // Names are stored in lower case, so look them up that way; a repeated header keeps its
        // last value.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        auto v = h.find_first_not_of(' ', colon + 1);
        req.headers[name] = v == std::string::npos ? "" : h.substr(v);
      }
      pos = end + 2;
    }
    {
      // Recorded before the answer, so a client holding a response finds its request in
      // requests(). The lock ends with this block, which lets a handler call requests() without
      // deadlock.
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
    }
    StandInClient client(static_cast<intptr_t>(c), stopping_);
    if (streaming_)
      streaming_(req, client);
    else
      client.send(handler_(req));
    closeSocket(static_cast<intptr_t>(c));
  }
}

std::string gzipText(const std::string& text) {
  z_stream zs{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own format.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // The buffer was sized by deflateBound, so a single call with Z_FINISH can compress everything;
  // total_out then gives the real length.
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace vopa::testsupport
