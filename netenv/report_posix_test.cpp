#include <signal.h>
#include <sys/resource.h>

#include "netenv/report_test.h"

namespace vopa::netenv {
namespace {

// A disk that fills up while the report is written: a file size limit stands in for it (writes
// past it fail with EFBIG once SIGXFSZ is ignored). The report keeps what fitted, the digest shows
// that, and the console says once which file failed and why.
TEST_F(ReportTest, ReportThatCannotBeWrittenIsSaidOnceOnTheConsoleOnly) {
  constexpr rlim_t kRoom = 10;  // three empty outputs and "Your IP"
  struct sigaction ignore {
  }, earlierAction{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &earlierAction), 0);
  rlimit earlier{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &earlier), 0);
  // Set once the tools have ended, just before the report is written, and undone right after.
  auto fetch = [&earlier](const std::string&) {
    rlimit small = earlier;
    small.rlim_cur = kRoom;
    setrlimit(RLIMIT_FSIZE, &small);
    return PublicAnswer{"203.0.113.1", ""};
  };
  checkNetworkEnv("127.0.0.1", "http://public-address.test/ip", {}, fetch, report_);
  setrlimit(RLIMIT_FSIZE, &earlier);
  sigaction(SIGXFSZ, &earlierAction, nullptr);

  EXPECT_EQ(testsupport::readFile(report_), "\n\n\nYour IP");
  EXPECT_EQ(writeFailures(report_), 1u);
  EXPECT_EQ(console().back(), "Your IP\n");
  EXPECT_EQ(file().find(report_), std::string::npos);
}

}  // namespace
}  // namespace vopa::netenv
