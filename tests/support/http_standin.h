// A small HTTP server on 127.0.0.1 for tests: it answers each request with what the test's
// handler returns, and keeps the requests it saw. As a proxy stand-in it receives the
// absolute-form targets ("GET http://host/path HTTP/1.1"). A streaming stand-in writes its answer
// itself, as slowly or for as long as it likes: silent, trickling or endless servers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vopa::testsupport {

struct SeenRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
};

// The connection a streaming handler answers on.
class StandInClient {
 public:
  StandInClient(intptr_t socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}
  // Sends all of data; false once the client has gone or the stand-in is closing.
  bool send(std::string_view data);
  // Waits for the time given; false as soon as the client has gone or the stand-in is closing.
  bool wait(std::chrono::milliseconds time);

 private:
  intptr_t socket_;
  const std::atomic<bool>& stopping_;
};

class HttpStandIn {
 public:
  // handler returns the whole raw response (status line, headers, body).
  explicit HttpStandIn(std::function<std::string(const SeenRequest&)> handler);
  struct Streaming {
    std::function<void(const SeenRequest&, StandInClient&)> handler;
  };
  explicit HttpStandIn(Streaming streaming);
  ~HttpStandIn();
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<SeenRequest> requests();

  // A complete response with Content-Length and Connection: close.
  static std::string response(int status, const std::string& body,
                              const std::string& extraHeaders = "");

 private:
  void start();
  void serve();
  std::function<std::string(const SeenRequest&)> handler_;
  std::function<void(const SeenRequest&, StandInClient&)> streaming_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  intptr_t listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// gzip-compressed bytes of a text.
std::string gzipText(const std::string& text);

}  // namespace vopa::testsupport
