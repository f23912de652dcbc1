// The redirect, proxy and credential logic above the system's client, driven by a transport
// that answers from the fuzz input: addresses, Location headers and proxy settings are all
// hostile.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  vopa::platform::ProxySettings proxies{in.ConsumeRandomLengthString(200),
                                        in.ConsumeRandomLengthString(200),
                                        in.ConsumeRandomLengthString(200)};
  std::string url = in.ConsumeRandomLengthString(300);
  int requests = 0;
  auto transport = [&](const vopa::platform::HttpRequest& request) {
    ++requests;
    // Only http and https ever reach the client.
    std::string scheme = request.url.substr(0, request.url.find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") __builtin_trap();
    vopa::platform::HttpExchange ex;
    if (in.ConsumeBool()) ex.error = in.ConsumeRandomLengthString(200) + request.proxy;
    static constexpr long kStatuses[] = {200, 301, 302, 303, 307, 308, 404};
    ex.status = in.PickValueInArray(kStatuses);
    ex.location = in.ConsumeRandomLengthString(300);
    ex.contentEncoding = in.ConsumeBool() ? "gzip" : "";
    ex.body = in.ConsumeRandomLengthString(1000);
    if (in.ConsumeBool()) ex.bodyError = in.ConsumeRandomLengthString(100) + request.proxy;
    return ex;
  };
  vopa::platform::httpGet(url, transport, proxies);
  // At most ten requests in all.
  if (requests > 10) __builtin_trap();
  return 0;
}
