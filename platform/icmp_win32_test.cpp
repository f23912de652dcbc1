// Echoes in flight must leave the process heap alone: an answer that arrives after the send
// returned may write only into what the prober keeps for it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/icmp.h"
#include "platform/win32.h"

namespace vopa::platform {
namespace {

TEST(IcmpWindows, AnswersArrivingLaterWriteIntoNothingTheProgramOwns) {
  OpenedProber opened = openEchoProber();
  if (!opened.prober) GTEST_SKIP() << "echoes cannot be sent: " << opened.error;
  EchoProber& prober = *opened.prober;
  // After each send, small blocks are taken from the process heap, where a helper that freed the
  // status block of a request still in flight would hand that block out again; each is filled
  // with a pattern that a late answer would overwrite.
  constexpr uint64_t kEchoes = 200;
  constexpr size_t kBlock = 32, kBlocksPerSend = 4;
  constexpr unsigned char kPattern = 0xA5;
  HANDLE heap = GetProcessHeap();
  std::vector<unsigned char*> blocks;
  for (uint64_t tag = 1; tag <= kEchoes; ++tag) {
    EchoRequest r;
    r.target = "127.0.0.1";
    r.limit = std::chrono::seconds(5);
    prober.send(tag, r);
    for (size_t i = 0; i < kBlocksPerSend; ++i) {
      auto* b = static_cast<unsigned char*>(HeapAlloc(heap, 0, kBlock));
      ASSERT_NE(b, nullptr);
      std::memset(b, kPattern, kBlock);
      blocks.push_back(b);
    }
  }
  // Past the prober's bound of echoes in flight an echo is not sent, and says so at once; none
  // reads as a lost one.
  uint64_t answered = 0, notSent = 0;
  while (prober.pending() > 0) {
    for (const EchoResult& r : prober.collect(std::chrono::milliseconds(100))) {
      if (r.outcome == EchoOutcome::Reply) ++answered;
      if (r.outcome == EchoOutcome::Error && r.error.rfind("not sent: ", 0) == 0) ++notSent;
    }
  }
  EXPECT_GE(answered, 150u);
  EXPECT_EQ(answered + notSent, kEchoes);
  size_t overwritten = 0;
  for (unsigned char* b : blocks) {
    for (size_t i = 0; i < kBlock; ++i) {
      if (b[i] != kPattern) {
        ++overwritten;
        break;
      }
    }
    HeapFree(heap, 0, b);
  }
  EXPECT_EQ(overwritten, 0u) << "of " << blocks.size() << " blocks";
  EXPECT_TRUE(HeapValidate(heap, 0, nullptr));
}

}  // namespace
}  // namespace vopa::platform
