// A gzip body from the server is decoded by the HTTP layer; any bytes must decode or fail with a
// text, within the decoded-size bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto transport = [&body](const vopa::platform::HttpRequest&) {
    vopa::platform::HttpExchange ex;
    ex.status = 200;
    ex.contentEncoding = "gzip";
    ex.body = body;
    return ex;
  };
  vopa::platform::HttpResult result = vopa::platform::httpGet("http://a.invalid/", transport, {});
  // The decoder stops one buffer past its bound at most.
  if (result.body.size() > (17u << 20)) __builtin_trap();
  return 0;
}
