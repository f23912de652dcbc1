// The server descriptor: a small text document on the operator's server that names the game
// server's host and TCP port in a record such as IP:16:10.20.30.40:5000.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/text.h"
#include "runlog/runlog.h"
#include "server/facts.h"

namespace vopa::server {

struct ServerRecord {
  std::string host;
  int64_t port = 0;
  Error error;  // empty on success; then host and port are set
  // With error: what became of the request, and the response's status (0 when none arrived).
  FetchErrorKind kind = FetchErrorKind::Other;
  long status = 0;
  // The port field as the descriptor wrote it, its leading blanks kept, up to the next white space
  // or colon and at most kPortTextLimit bytes: what a port that is no port was.
  std::string portText{};
};
inline constexpr size_t kPortTextLimit = 64;

// Finds the record that starts at the first occurrence of marker. It ends at the first white
// space (blank, tab, CR, LF), its fields are separated by ":", the host is the third field and the
// port the fourth (0 when it is no decimal integer, clamped to the 64-bit range; portText as
// written). Fails with the
// texts the run shows: the marker missing, or fewer than four fields.
ServerRecord parseServerRecord(std::string_view body, std::string_view marker);

using Fetch = std::function<platform::HttpResult(const std::string& url)>;
// What the run does during the pause after a failure; it is handed the failed record.
using Pause = std::function<void(const ServerRecord& failed)>;

// How the request failed or what came back: an error status (400 and above) is an HTTP error
// whatever the body held; an answer without one held no usable record.
FetchErrorKind fetchErrorKind(const platform::HttpResult& response);

// Fetches the descriptor and parses it. Every failure is logged (Chinese only), followed by the
// pause, and returned as its text without the line break, with its kind and status. An error
// status (400 and above) fails too: with a record in its body as an HTTP GET failure naming the
// status, without one as the record's own failure.
ServerRecord getDomainAndPort(
    const std::string& url, const std::string& marker,
    const Fetch& fetch = [](const std::string& u) { return platform::httpGet(u); },
    const Pause& pause = [](const ServerRecord&) { runlog::pause(); });

}  // namespace vopa::server
