// The environment report: the three commands' outputs and the public address in one file in the
// temporary folder, its digest on the console, and the filing of the file into the work folder.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "netenv/commands.h"
#include "netenv/facts.h"
#include "platform/console.h"
#include "platform/http.h"
#include "platform/text.h"

namespace vopa::netenv {

inline constexpr const char* kReportName = "vopa-network-test.db";

// Asks the public-address service: the body of the answer (whatever arrived, also when the error
// is set) and the error.
struct PublicAnswer {
  std::string body;
  Error error;
};
using PublicAddressFetch = std::function<PublicAnswer(const std::string& url)>;

// The public-address request over the system's HTTP client (platform::httpGet), as
// publicAnswer gives it.
PublicAnswer fetchOverHttp(const std::string& url);

// What of an HTTP answer the public address uses: the body as far as it came, and why there is no
// answer or only part of one (the time limit, say), empty for a whole answer.
PublicAnswer publicAnswer(const platform::HttpResult& answer);

// Where the report is written during the run: the temporary folder joined with kReportName.
std::string reportPath();

// The keywords of the routine output of the tools this build runs (each echo reply, the echo
// statistics' headings, the route trace's heading and end), in UTF-8: one list for the Windows
// tools, one for the Linux tools (digest_win32.cpp, digest_posix.cpp).
std::span<const std::string_view> digestKeywords();

// The lines of the report that the console shows: every line with its surrounding white space
// removed, leaving out empty lines and those holding one of the digestKeywords, byte for byte as
// the tool wrote the line or, for a line that is not UTF-8, as read in the code page the tools
// write in (a Chinese Windows console's tools write in 936 or 950). The lines keep their bytes.
std::vector<std::string> digestLines(std::string_view content,
                                     unsigned codePage = platform::toolCodePage());

// A digest line as the console shows it: read in the console's code page where the tool wrote
// in it (platform::toolTextForConsole), with its control characters made visible (controlsVisible),
// so an escape sequence in a tool's output cannot act on the terminal. The report keeps the bytes.
std::string digestLineForConsole(std::string_view line);

// The most of the public-address answer that is used: it is one address, so anything longer is
// not an answer worth showing in full.
inline constexpr size_t kPublicAddressLimit = 300;
// The most of the public-address service's body that is read at all.
inline constexpr size_t kPublicAnswerLimit = 4096;

// The name the observer hears for the public-address request.
inline constexpr const char* kPublicAddressStep = "public IP";

// Runs the three commands against the host, asks publicIpUrl for the public address once they
// have all ended, writes the report at `path` (what stood there before is removed) and shows its
// digest on the console only. The observer hears of each command's start and end (see
// CommandObserver for its threads), then of the public-address request's (kPublicAddressStep),
// on the calling thread. Failures of the commands are logged; a public address that
// could not be had leaves "Your IP: []"; a report that cannot be opened or written is said once
// on the console, as is one that cannot be read back. The address, trimmed and made visible
// (visibleText, kPublicAddressLimit), is what the report, the digest and the facts hold.
// Returns the facts: each command's outcome, the address and the echo tool's loss.
ReportFacts checkNetworkEnv(const std::string& host, const std::string& publicIpUrl,
                            const CommandObserver& observer = {},
                            const PublicAddressFetch& fetch = fetchOverHttp,
                            const std::string& path = reportPath());

// Moves the file into the folder (created when missing) under its own name, replacing a file of
// that name. Returns the first failure: the source cannot be examined, the folder cannot be made,
// or the rename fails.
Error moveFile(const std::string& source, const std::string& folder);

// Moves this run's report from `path` into the folder (moveFile) when this run opened it
// (ReportFacts::fileOpened), and returns where this run's report now is: in the folder, at `path`
// when the move failed, or empty when this run has none. An earlier run's report left in the
// folder is then removed, so it never passes for this run's.
std::string fileReport(bool opened, const std::string& folder,
                       const std::string& path = reportPath());

}  // namespace vopa::netenv
