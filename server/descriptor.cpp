#include "server/descriptor.h"

#include <algorithm>
#include <limits>

#include "runlog/runlog.h"

namespace vopa::server {

namespace {

constexpr const char* kMarkerMissing = "未能找到獲取伺服器信息";
constexpr const char* kTooFewFields = "伺服器列表數據解析失敗";
// From here on a status says the request failed (4xx: the request, 5xx: the server).
constexpr long kFirstErrorStatus = 400;

// A decimal integer with an optional sign; anything else is 0, and a value beyond the 64-bit range
// becomes the nearest limit.
int64_t parsePort(std::string_view field) {
  size_t i = 0;
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    i = 1;
  }
  if (i == field.size()) return 0;
  uint64_t magnitude = 0;
  bool overflow = false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < field.size(); ++i) {
    char c = field[i];
    if (c < '0' || c > '9') return 0;
    if (overflow) continue;
    auto digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) overflow = true;
    else magnitude = magnitude * 10 + digit;
  }
  if (overflow) return negative ? std::numeric_limits<int64_t>::min()
                                : std::numeric_limits<int64_t>::max();
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

ServerRecord fail(const std::string& logged, std::string text,
                  const platform::HttpResult& response, const Pause& pause) {
  runlog::log("%s", logged);
  ServerRecord failed{{}, 0, std::move(text), fetchErrorKind(response), response.status};
  pause(failed);
  return failed;
}

}  // namespace

ServerRecord parseServerRecord(std::string_view body, std::string_view marker) {
  auto start = body.find(marker);
  if (start == std::string_view::npos) return {{}, 0, kMarkerMissing};
  std::string_view record = body.substr(start);
  // Any white space ends the record: descriptors with one record per line or with Windows line
  // endings must not leave the line break inside the port field.
  record = record.substr(0, record.find_first_of(" \t\r\n"));
  std::vector<std::string_view> fields;
  for (size_t pos = 0;;) {
    auto colon = record.find(':', pos);
    fields.push_back(record.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (fields.size() < 4) return {{}, 0, kTooFewFields};
  // The record ends at a blank, so " 64717" leaves an empty field; what was written there is read
  // from the body itself: its leading blanks, then up to the next white space or colon.
  std::string_view written = body.substr(static_cast<size_t>(fields[3].data() - body.data()));
  size_t end = written.find_first_of(" \t\r\n:", std::min(written.find_first_not_of(" \t"),
                                                          written.size()));
  written = written.substr(0, std::min(end, kPortTextLimit));
  ServerRecord found{std::string(fields[2]), parsePort(fields[3]), {}};
  found.portText = std::string(written);
  return found;
}

FetchErrorKind fetchErrorKind(const platform::HttpResult& response) {
  if (response.error.empty()) {
    if (response.status >= kFirstErrorStatus) return FetchErrorKind::HttpError;
    return response.bodyError.empty() ? FetchErrorKind::Unusable : FetchErrorKind::Other;
  }
  switch (response.failure) {
    case platform::HttpFailure::NameNotResolved:
      return FetchErrorKind::NameNotResolved;
    case platform::HttpFailure::Refused:
      return FetchErrorKind::Refused;
    case platform::HttpFailure::TimedOut:
      return FetchErrorKind::TimedOut;
    case platform::HttpFailure::Closed:
      return FetchErrorKind::Closed;
    case platform::HttpFailure::None:
    case platform::HttpFailure::Other:
      break;
  }
  return FetchErrorKind::Other;
}

ServerRecord getDomainAndPort(const std::string& url, const std::string& marker,
                              const Fetch& fetch, const Pause& pause) {
  platform::HttpResult response = fetch(url);
  if (!response.error.empty())
    return fail(format("HTTP GET 請求失敗: %v\n", response.error),
                format("HTTP GET 請求失敗: %v", response.error), response, pause);
  if (!response.bodyError.empty())
    return fail(format("讀取 HTTP 響應內容失敗: %v\n", response.bodyError),
                format("讀取 HTTP 響應內容失敗: %v", response.bodyError), response, pause);
  ServerRecord record = parseServerRecord(response.body, marker);
  if (!record.error.empty()) return fail(record.error + "\n", record.error, response, pause);
  // An error page that happens to hold a record (a default page of a misconfigured server, a
  // proxy's notice) names no server the operator meant; a page without one keeps the entry it
  // always had above.
  if (response.status >= kFirstErrorStatus) {
    Error why = platform::statusErrorText(url, response.status);
    return fail(format("HTTP GET 請求失敗: %v\n", why), format("HTTP GET 請求失敗: %v", why),
                response, pause);
  }
  return record;
}

}  // namespace vopa::server
