#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/http.h"

namespace vopa::platform {

namespace {

// How a request without a response failed; a connection libcurl could not make says why in the
// system's own error number.
HttpFailure failureOf(CURLcode rc, long osError) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::NameNotResolved;
    case CURLE_COULDNT_CONNECT:
      if (osError == ECONNREFUSED) return HttpFailure::Refused;
      if (osError == ETIMEDOUT) return HttpFailure::TimedOut;
      return HttpFailure::Other;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::TimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return HttpFailure::Closed;
    default:
      return HttpFailure::Other;
  }
}

struct Collected {
  HttpExchange* ex;
  size_t bodyLimit;
  bool headersDone = false;
};

// Keeps one byte past the limit, so the caller sees the body was cut, then stops the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::string& body = c->ex->body;
  body.append(data, std::min(size * count, c->bodyLimit + 1 - body.size()));
  return body.size() > c->bodyLimit ? 0 : size * count;
}

// Header lines of the final response; a blank line ends a header block.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::string_view line(data, size * count);
  std::string_view trimmed = trimSpace(line);
  if (trimmed.empty()) {
    c->headersDone = true;
    return size * count;
  }
  c->headersDone = false;
  auto colon = trimmed.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name(trimmed.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  std::string value(trimSpace(trimmed.substr(colon + 1)));
  if (name == "location") c->ex->location = value;
  if (name == "content-encoding") c->ex->contentEncoding = value;
  return size * count;
}

// What a finished transfer left: its status, and how it failed, if it did. Frees the request.
void finishExchange(CURL* curl, CURLcode rc, const char* errbuf, const Collected& collected,
                    curl_slist* headers, HttpExchange& ex) {
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &ex.status);
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // libcurl refuses a longer header line (a huge Location, say) as "Out of memory".
    if (rc == CURLE_OUT_OF_MEMORY && !collected.headersDone)
      why = "a header line of the response is longer than the limit of " +
            std::to_string(CURL_MAX_HTTP_HEADER) + " bytes";
    if (collected.headersDone && ex.status != 0) {
      ex.bodyError = why;  // the response came, its body broke off
    } else {
      ex.error = why;
      long osError = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
      ex.failure = failureOf(rc, osError);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace

HttpExchange systemHttpRequest(const HttpRequest& request) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  HttpExchange ex;
  if (!initialised) {
    ex.error = "the HTTP library could not be initialised";
    return ex;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    ex.error = "the HTTP library could not start a request";
    return ex;
  }
  Collected collected{&ex, request.bodyLimit};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "vopa-network-test");
  // The proxy choice is ours; an empty text stops libcurl from reading the environment itself.
  curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kHttpConnectLimit).count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeLeft.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A name is resolved on a thread of libcurl's own, which the system's resolver may keep far
  // beyond any limit of ours (its timeout and attempts options allow minutes). Without this,
  // libcurl waits for that thread before it returns; with it, the thread is left to end by itself
  // and the request ends at its limit.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collected);

  const auto start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(curl);
  // A time-out at the overall limit, not the connection's own one: the message naming the limit
  // is written above the clients.
  ex.timeLimitReached = rc == CURLE_OPERATION_TIMEDOUT &&
                        std::chrono::steady_clock::now() - start >= request.timeLeft;
  finishExchange(curl, rc, errbuf, collected, headers, ex);
  return ex;
}

HttpExchange systemHttpPost(const HttpPost& post) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  HttpExchange ex;
  CURL* curl = initialised ? curl_easy_init() : nullptr;
  if (!curl) {
    ex.error = "the HTTP library could not start a request";
    return ex;
  }
  Collected collected{&ex, post.bodyLimit};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& h : post.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, post.url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "vopa-fleet");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kHttpConnectLimit).count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(post.timeLeft.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collected);
  CURLcode rc = curl_easy_perform(curl);
  finishExchange(curl, rc, errbuf, collected, headers, ex);
  return ex;
}

}  // namespace vopa::platform
