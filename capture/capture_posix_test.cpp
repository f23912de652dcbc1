// The capture task on real interfaces: a veth pair between two network namespaces that the test
// creates and removes, with game-port traffic sent across it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "runlog/runlog.h"
#include "capture/capture_file_test.h"
#include "capture/control.h"
#include "capture/pcap_file.h"
#include "capture/task.h"
#include "platform/files.h"
#include "tests/support/fake_tool.h"

namespace vopa::capture {
namespace {

int shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Two namespaces joined by a veth pair: "a" holds 10.231.7.1, "b" 10.231.7.2. Removing the
// namespaces removes the pair.
class Lab {
 public:
  Lab() {
    std::string id = std::to_string(getpid());
    nsA = "vopa-capture-a-" + id;
    nsB = "vopa-capture-b-" + id;
    vethA = "vcA" + id;
    vethB = "vcB" + id;
    ok_ = shell("ip netns add " + nsA) == 0 && shell("ip netns add " + nsB) == 0 &&
          shell("ip link add " + vethA + " netns " + nsA + " type veth peer name " + vethB +
                " netns " + nsB) == 0 &&
          shell("ip -n " + nsA + " addr add 10.231.7.1/24 dev " + vethA) == 0 &&
          shell("ip -n " + nsB + " addr add 10.231.7.2/24 dev " + vethB) == 0 &&
          shell("ip -n " + nsA + " link set " + vethA + " up") == 0 &&
          shell("ip -n " + nsB + " link set " + vethB + " up") == 0 &&
          shell("ip -n " + nsA + " link set lo up") == 0 &&
          shell("ip -n " + nsB + " link set lo up") == 0;
  }
  ~Lab() {
    shell("ip netns del " + nsA);
    shell("ip netns del " + nsB);
  }
  bool ok() const { return ok_; }

  // Runs fn on a new thread inside the namespace; threads it starts stay there too.
  static std::thread in(const std::string& ns, std::function<void()> fn) {
    return std::thread([ns, fn = std::move(fn)] {
      int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) close(fd);
      ASSERT_TRUE(entered) << "cannot enter " << ns;
      fn();
    });
  }

  std::string nsA, nsB, vethA, vethB;

 private:
  bool ok_ = false;
};

// Skips unless the test can create namespaces and capture.
#define REQUIRE_CAPTURE_LAB()                                                           \
  do {                                                                                  \
    if (geteuid() != 0) GTEST_SKIP() << "capturing and network namespaces need root";   \
    if (shell("ip -V") != 0) GTEST_SKIP() << "the ip tool (iproute2) is not installed"; \
  } while (0)

// The test's own folder as the current folder, where capture files are created.
class InFolder {
 public:
  InFolder() {
    char here[4096];
    previous_ = getcwd(here, sizeof here) ? here : "/";
    path_ =
        platform::joinPath(platform::tempFolder(), "vopa-capture-lab-" + std::to_string(getpid()));
    platform::createFolders(path_, 0755);
    platform::enterFolder(path_);
  }
  ~InFolder() {
    if (chdir(previous_.c_str()) != 0) return;
    if (::testing::Test::HasFailure()) return;  // kept for a look
    auto [entries, err] = platform::listFolder(path_);
    for (const auto& e : entries) platform::removePath(platform::joinPath(path_, e.name));
    platform::removePath(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string previous_, path_;
};

sockaddr_in address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A connection attempt that the other side refuses: traffic on a port the filter leaves out.
void knock(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = address("10.231.7.2", port);
  connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
}

int64_t sizeOf(const std::string& path) {
  auto [size, err] = platform::fileSize(path);
  return err.empty() ? size : -1;
}

using testsupport::waitFor;

// Starts the capture of the lab's first interface, inside its namespace, with the facts kept;
// the thread ends once stop is delivered.
std::thread captureLab(const Lab& lab, StopSignal& stop, CaptureFacts& facts) {
  return Lab::in(lab.nsA, [&lab, &stop, &facts] { facts = capturePackets(lab.vethA, stop); });
}

TEST(CaptureLab, RecordsGameTrafficAcrossAVethPair) {
  REQUIRE_CAPTURE_LAB();
  Lab lab;
  ASSERT_TRUE(lab.ok()) << "could not create the namespaces and the veth pair";
  InFolder folder;
  runlog::setConsole([](std::string_view) { return true; });
  std::string fileName = captureFileName(lab.vethA);
  ASSERT_EQ(fileName, "QV_GAME-" + lab.vethA + "_NET.db");

  // The game server's side: accepts one connection, reads to its end, closes.
  std::promise<void> listening;
  std::thread server = Lab::in(lab.nsB, [&] {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    timeval bound{20, 0};  // neither the accept nor a read may hold the test up for good
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in at = address("10.231.7.2", 64717);
    bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(s, 1);
    listening.set_value();
    int c = accept(s, nullptr, nullptr);
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char buf[4096];
    while (read(c, buf, sizeof buf) > 0) {
    }
    close(c);
    close(s);
  });
  listening.get_future().wait();

  StopSignal stop;
  std::thread task = Lab::in(lab.nsA, [&] { capturePackets(lab.vethA, stop); });
  bool ready = waitFor([&] { return sizeOf(fileName) >= 24; });
  const std::string hello = "hello game";
  if (ready) {
    std::thread client = Lab::in(lab.nsA, [&] {
      knock(5555);
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in to = address("10.231.7.2", 64717);
      ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
      write(s, hello.data(), hello.size());
      std::string big(1448, 'g');
      for (int i = 0; i < 3; ++i) write(s, big.data(), big.size());
      shutdown(s, SHUT_WR);
      char buf[64];
      while (read(s, buf, sizeof buf) > 0) {
      }
      close(s);
    });
    client.join();
  }
  // The server's closing segment is the last one of the exchange that matters here.
  bool closed = ready && waitFor([&] {
                  for (const auto& r : records(platform::readWholeFile(fileName).first))
                    if (r.srcPort() == 64717 && (r.flags() & 0x01)) return true;
                  return false;
                });
  stop.deliver();
  task.join();
  server.join();
  runlog::setConsole(nullptr);
  ASSERT_TRUE(ready) << "the capture task did not create its file";
  ASSERT_TRUE(closed) << "the end of the connection was not recorded";

  std::string file = platform::readWholeFile(fileName).first;
  EXPECT_EQ(file.substr(0, 24), std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00"
                                            "\x00\x00\x00\x00\x00\x00\x00\x00"
                                            "\x00\x04\x00\x00\x01\x00\x00\x00",
                                            24));
  std::vector<Record> all = records(file);
  size_t total = 24;
  bool syn = false, hi = false, cut = false;
  for (const auto& r : all) {
    total += 16 + r.capturedLength;
    EXPECT_TRUE(r.srcPort() == 64717 || r.dstPort() == 64717) << r.srcPort() << ">" << r.dstPort();
    EXPECT_LE(r.capturedLength, 1024u);
    EXPECT_LE(r.capturedLength, r.length);
    syn |= (r.flags() & 0x02) && r.dstPort() == 64717;
    hi |= r.payload() == hello;
    cut |= r.capturedLength == 1024 && r.length > 1024;
  }
  EXPECT_EQ(total, file.size()) << "the file ends inside a record";
  EXPECT_TRUE(syn) << "no connection request recorded";
  EXPECT_TRUE(hi) << "the small message is not in the file byte for byte";
  EXPECT_TRUE(cut) << "no long frame stored as its first 1024 bytes";

  // tshark reads the same frames, with the same lengths, ports and payloads.
  if (shell("tshark -v") != 0) GTEST_SKIP() << "tshark is not installed";
  std::string expected;
  for (const auto& r : all) {
    expected += std::to_string(r.capturedLength) + "\t" + std::to_string(r.length) + "\t" +
                std::to_string(r.srcPort()) + "\t" + std::to_string(r.dstPort()) + "\t" +
                hex(r.payload()) + "\n";
  }
  EXPECT_EQ(output("tshark -r " + fileName +
                   " -T fields -e frame.cap_len -e frame.len -e tcp.srcport -e tcp.dstport"
                   " -e tcp.payload 2>/dev/null"),
            expected);
}

TEST(CaptureLab, StopsTasksWithoutGameTrafficAndCleansUp) {
  REQUIRE_CAPTURE_LAB();
  Lab lab;
  ASSERT_TRUE(lab.ok()) << "could not create the namespaces and the veth pair";
  InFolder folder;
  std::string log;
  std::mutex logLock;
  runlog::setConsole([&](std::string_view entry) {
    std::lock_guard lock(logLock);
    log += entry.substr(20);
    return true;
  });

  std::vector<platform::CaptureInterface> listed;
  Captures captures;
  std::string vethFile = captureFileName(lab.vethA), loFile = captureFileName("lo");
  // Started inside the namespace, so the tasks' threads live there too.
  Lab::in(lab.nsA, [&] {
    listed = listInterfaces();
    std::vector<platform::CaptureInterface> chosen(3);
    chosen[0].name = lab.vethA;
    chosen[1].name = "lo";
    chosen[2].name = "vopa-missing0";
    captures.start(chosen);
  }).join();
  // Only non-game traffic on the veth pair, nothing at all on lo.
  bool ready = waitFor([&] { return sizeOf(vethFile) == 24 && sizeOf(loFile) == 24; });
  if (ready) Lab::in(lab.nsA, [] { knock(5555); }).join();
  std::vector<CaptureFacts> facts = captures.stop();
  runlog::setConsole(nullptr);

  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, lab.vethA);
  EXPECT_EQ(listed[0].addresses.at(0), "10.231.7.1");
  ASSERT_TRUE(ready) << log;
  EXPECT_EQ(sizeOf(vethFile), 24);
  EXPECT_EQ(sizeOf(loFile), 24);
  EXPECT_NE(log.find("無法開啟網路卡 vopa-missing0: "), std::string::npos) << log;
  EXPECT_NE(log.find("Network interface vopa-missing0 can not open: "), std::string::npos) << log;
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].fileName, vethFile);
  EXPECT_EQ(facts[2].fileName, "");
  EXPECT_NE(facts[2].error, "");
  EXPECT_TRUE(removeEmptyCaptures(folder.path(), &facts));
  EXPECT_EQ(sizeOf(vethFile), -1);
  EXPECT_EQ(sizeOf(loFile), -1);
  EXPECT_TRUE(facts[0].removedAsEmpty && facts[1].removedAsEmpty);
  EXPECT_FALSE(facts[2].removedAsEmpty);
}

// Sends count game-port frames of size bytes out of an interface of the current namespace, to a
// MAC address nobody has, so nothing answers them.
void sendGameFrames(const std::string& interfaceName, int count, size_t size = 200) {
  std::string frame = std::string("\x02\x00\x00\x00\x00\x99\x02\x00\x00\x00\x00\x01\x08\x00", 14);
  const unsigned char ip[20] = {0x45,
                                0,
                                static_cast<unsigned char>((size - 14) >> 8),
                                static_cast<unsigned char>((size - 14) & 0xff),
                                0,
                                0,
                                0,
                                0,
                                64,
                                6,
                                0,
                                0,
                                10,
                                231,
                                7,
                                1,
                                10,
                                231,
                                7,
                                2};
  const unsigned char tcp[20] = {0x9c, 0x40, 0xfc, 0xcd, 0,    0,    0, 1, 0, 0,
                                 0,    1,    0x50, 0x10, 0xff, 0xff, 0, 0, 0, 0};
  frame.append(reinterpret_cast<const char*>(ip), 20);
  frame.append(reinterpret_cast<const char*>(tcp), 20);
  frame.resize(size, 'g');
  int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(if_nametoindex(interfaceName.c_str()));
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, frame.data(), 6);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(frame.size()));
  }
  close(s);
}

// Collects the run log's entries (without time stamps) while it lives.
class Log {
 public:
  Log() {
    runlog::setConsole([this](std::string_view entry) {
      std::lock_guard lock(lock_);
      text_ += entry.substr(20);
      return true;
    });
  }
  ~Log() { runlog::setConsole(nullptr); }
  std::string text() {
    std::lock_guard lock(lock_);
    return text_;
  }
  size_t count(const std::string& line) {
    std::string all = text();
    size_t n = 0;
    for (size_t at = 0; (at = all.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
  }

 private:
  std::mutex lock_;
  std::string text_;
};

TEST(CaptureLab, CountsWhatItRecordsAsTheLibraryDoes) {
  REQUIRE_CAPTURE_LAB();
  Lab lab;
  ASSERT_TRUE(lab.ok()) << "could not create the namespaces and the veth pair";
  InFolder folder;
  Log log;
  std::string fileName = captureFileName(lab.vethA);
  constexpr int kSent = 500;
  StopSignal stop;
  CaptureFacts facts;
  std::thread task = captureLab(lab, stop, facts);
  bool ready = waitFor([&] { return sizeOf(fileName) >= 24; });
  if (ready) Lab::in(lab.nsA, [&] { sendGameFrames(lab.vethA, kSent); }).join();
  bool all = ready && waitFor([&] {
               return records(platform::readWholeFile(fileName).first).size() == kSent;
             });
  stop.deliver();
  task.join();
  ASSERT_TRUE(all) << log.text();

  EXPECT_EQ(facts.interfaceName, lab.vethA);
  EXPECT_EQ(facts.fileName, fileName);
  EXPECT_EQ(facts.frames, static_cast<uint64_t>(kSent));
  EXPECT_EQ(facts.bytes, static_cast<uint64_t>(sizeOf(fileName)));
  // The library's count can hold a frame or two more than were delivered: the kernel counts what
  // reached the socket before the filter took hold (the new link's own IPv6 announcements), and the
  // library filters those out in userland. It never holds fewer.
  ASSERT_TRUE(facts.received.has_value());
  EXPECT_GE(*facts.received, static_cast<uint64_t>(kSent));
  EXPECT_LE(*facts.received, static_cast<uint64_t>(kSent) + 8);
  EXPECT_EQ(facts.droppedByBuffer, std::optional<uint64_t>(0));
  EXPECT_TRUE(facts.droppedByInterface.has_value());
  EXPECT_EQ(facts.framesNotWritten, 0u);
  EXPECT_EQ(facts.error + facts.readError + facts.writeError, "");
  EXPECT_EQ(log.text(), "");
}

// Frames wait in the kernel's buffer until it hands them over (a read time-out after they came, or
// after the task's rest on a quiet interface); frames that reached it before the stop are still in
// the file, however soon after them the stop comes.
TEST(CaptureLab, KeepsFramesThatArrivedJustBeforeTheStop) {
  REQUIRE_CAPTURE_LAB();
  Lab lab;
  ASSERT_TRUE(lab.ok()) << "could not create the namespaces and the veth pair";
  InFolder folder;
  Log log;
  std::string fileName = captureFileName(lab.vethA);
  StopSignal stop;
  CaptureFacts facts;
  std::thread task = captureLab(lab, stop, facts);
  bool ready = waitFor([&] { return sizeOf(fileName) >= 24; });
  if (ready) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the task waits for frames
    Lab::in(lab.nsA, [&] { sendGameFrames(lab.vethA, 30); }).join();
  }
  stop.deliver();
  task.join();
  ASSERT_TRUE(ready) << log.text();
  EXPECT_EQ(records(platform::readWholeFile(fileName).first).size(), 30u);
  EXPECT_EQ(facts.frames, 30u);
  EXPECT_EQ(log.text(), "");
}

// Interfaces whose names differ only in characters the file name replaces: each task records
// into a file of its own, the first under the name it always had.
TEST(CaptureLab, InterfacesWithTheSameFileNameGetAFileEach) {
  REQUIRE_CAPTURE_LAB();
  Lab lab;
  ASSERT_TRUE(lab.ok()) << "could not create the namespaces and the veth pair";
  const std::string names[] = {"rt4.x", "rt4-x"};
  const std::string files[] = {"QV_GAME-rt4_x_NET.db", "QV_GAME-rt4_x-2_NET.db"};
  const size_t frames[] = {3, 5};
  for (int i = 0; i < 2; ++i) {
    std::string peer = "vcP" + std::to_string(i) + std::to_string(getpid());
    ASSERT_EQ(shell("ip -n " + lab.nsA + " link add " + names[i] + " type veth peer name " + peer),
              0);
    ASSERT_EQ(shell("ip -n " + lab.nsA + " link set " + peer + " up"), 0);
    ASSERT_EQ(shell("ip -n " + lab.nsA + " link set " + names[i] + " up"), 0);
  }
  InFolder folder;
  Log log;
  Captures captures;
  Lab::in(lab.nsA, [&] {
    std::vector<platform::CaptureInterface> chosen(2);
    chosen[0].name = names[0];
    chosen[1].name = names[1];
    captures.start(chosen);
  }).join();
  bool ready = waitFor([&] { return sizeOf(files[0]) >= 24 && sizeOf(files[1]) >= 24; },
                       std::chrono::seconds(10));
  if (ready) {
    Lab::in(lab.nsA, [&] {
      for (int i = 0; i < 2; ++i) sendGameFrames(names[i], static_cast<int>(frames[i]));
    }).join();
    waitFor([&] {
      return records(platform::readWholeFile(files[0]).first).size() >= frames[0] &&
             records(platform::readWholeFile(files[1]).first).size() >= frames[1];
    });
  }
  std::vector<CaptureFacts> facts = captures.stop();
  ASSERT_EQ(facts.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(facts[i].fileName, files[i]);
    EXPECT_EQ(facts[i].frames, frames[i]);
    EXPECT_EQ(records(platform::readWholeFile(files[i]).first).size(), frames[i]);
  }
  EXPECT_EQ(log.text(), "");
}

// A burst that starts while the task rests on a light interface: the kernel's buffer holds it
// until the rest ends, so every frame is in the file and the library dropped none.
TEST(CaptureLab, KeepsEveryFrameOfABurstAfterARest) {
  REQUIRE_CAPTURE_LAB();
  Lab lab;
  ASSERT_TRUE(lab.ok()) << "could not create the namespaces and the veth pair";
  InFolder folder;
  Log log;
  std::string fileName = captureFileName(lab.vethA);
  // 2,000 frames a second for half a second, then 30,000 as fast as they can be sent: some
  // 8 MB in the buffer, four times what the library's own buffer holds.
  constexpr int kLight = 1000, kBurst = 30000;
  StopSignal stop;
  CaptureFacts facts;
  std::thread task = captureLab(lab, stop, facts);
  bool ready = waitFor([&] { return sizeOf(fileName) >= 24; });
  if (ready) {
    Lab::in(lab.nsA, [&] {
      for (int i = 0; i < kLight / 20; ++i) {
        sendGameFrames(lab.vethA, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      sendGameFrames(lab.vethA, kBurst);
    }).join();
  }
  bool all = ready && waitFor([&] {
               return records(platform::readWholeFile(fileName).first).size() >= kLight + kBurst;
             });
  stop.deliver();
  task.join();
  ASSERT_TRUE(ready) << log.text();
  EXPECT_TRUE(all) << facts.frames << " of " << kLight + kBurst << " frames recorded";
  EXPECT_EQ(facts.frames, static_cast<uint64_t>(kLight + kBurst));
  EXPECT_EQ(facts.droppedByBuffer, std::optional<uint64_t>(0));
  EXPECT_EQ(log.text(), "");
}

// An interface that goes away during the capture fails every read: that is said once, the task
// ends by itself, and when it went is a fact. One switched off is a fact too, the task going on.
TEST(CaptureLab, TellsWhenItsInterfaceWentDownOrAway) {
  REQUIRE_CAPTURE_LAB();
  struct Case {
    const char* name;
    const char* command;  // what happens to the interface, given its name
    bool gone;
  };
  const Case cases[] = {{"deleted", "link del ", true}, {"switched off", "link set down dev ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lab lab;
    ASSERT_TRUE(lab.ok()) << "could not create the namespaces and the veth pair";
    InFolder folder;
    Log log;
    StopSignal stop;
    CaptureFacts facts;
    std::atomic<bool> ended{false};
    std::thread task = Lab::in(lab.nsA, [&] {
      facts = capturePackets(lab.vethA, stop);
      ended = true;
    });
    bool ready = waitFor([&] { return sizeOf(captureFileName(lab.vethA)) >= 24; });
    if (ready) shell("ip -n " + lab.nsA + " " + c.command + lab.vethA);
    bool endedAlone = ready && c.gone && waitFor([&] { return ended.load(); });
    stop.deliver();
    task.join();
    ASSERT_TRUE(ready);
    const std::string chinese = "無法讀取網路卡 " + lab.vethA + ": ";
    if (c.gone) {
      EXPECT_TRUE(endedAlone) << "the task went on reading an interface that is gone";
      ASSERT_TRUE(facts.wentAway.has_value());
      EXPECT_GE(facts.wentAway->second, 0);
      EXPECT_NE(facts.wentAway->localTime, "");
      EXPECT_NE(facts.readError, "");
      EXPECT_EQ(log.count(chinese), 1u) << log.text();
      EXPECT_EQ(log.count("Network interface " + lab.vethA + " can not be read: "), 1u);
    } else {
      ASSERT_TRUE(facts.wentDown.has_value());
      EXPECT_FALSE(facts.wentAway.has_value());
      EXPECT_EQ(log.count(chinese), 0u) << log.text();
    }
  }
}

// A full disk: the file keeps only whole records, so the records written once there is room again
// follow them, and the failure is logged once with a count.
TEST(CaptureLab, KeepsTheFileWholeOnAFullDisk) {
  REQUIRE_CAPTURE_LAB();
  Lab lab;
  ASSERT_TRUE(lab.ok()) << "could not create the namespaces and the veth pair";
  InFolder folder;
  std::string small = platform::joinPath(folder.path(), "small");
  platform::createFolders(small, 0755);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=40k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs";
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (chdir("..") == 0) umount(path.c_str());
    }
  } unmount{small};
  ASSERT_EQ(platform::enterFolder(small), "");
  // Leaves the capture 8 KiB; without it there is room for every frame, also for those the task
  // reads only after the filler is gone.
  testsupport::writeFile("filler", std::string(32768, 'f'));
  Log log;
  std::string fileName = captureFileName(lab.vethA);
  constexpr int kFull = 100, kLater = 10;  // 100 records of 216 bytes do not fit into 8 KiB
  StopSignal stop;
  CaptureFacts facts;
  std::thread task = captureLab(lab, stop, facts);
  bool ready = waitFor([&] { return sizeOf(fileName) >= 24; });
  if (ready) {
    for (int i = 0; i < kFull / 10; ++i) {
      Lab::in(lab.nsA, [&] { sendGameFrames(lab.vethA, 10); }).join();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // several batches
    }
  }
  const std::string failure = "無法記錄數據: write: No space left on device\n";
  bool failed = ready && waitFor([&] { return log.count(failure) > 0; });
  // Room again: frames of another size, which come after all the others.
  platform::removePath("filler");
  if (failed) Lab::in(lab.nsA, [&] { sendGameFrames(lab.vethA, kLater, 300); }).join();
  auto later = [&] {
    size_t n = 0;
    for (const auto& r : records(platform::readWholeFile(fileName).first)) n += r.length == 300;
    return n;
  };
  bool recovered = failed && waitFor([&] { return later() == kLater; });
  stop.deliver();
  task.join();
  ASSERT_TRUE(failed) << log.text();
  ASSERT_TRUE(recovered) << log.text();

  std::string file = platform::readWholeFile(fileName).first;
  std::vector<Record> written = records(file);
  size_t total = 24;
  for (const auto& r : written) total += 16 + r.capturedLength;
  EXPECT_EQ(file.size(), total) << "the file ends inside a record";
  EXPECT_EQ(facts.frames, written.size());
  EXPECT_EQ(facts.bytes, file.size());
  EXPECT_EQ(facts.frames + facts.framesNotWritten, static_cast<uint64_t>(kFull + kLater));
  EXPECT_EQ(facts.writeError, "write: No space left on device");  // for the summary and findings
  EXPECT_EQ(log.count(failure), 1u) << log.text();
  EXPECT_EQ(log.count("Can not record network data: write: No space left on device\n"), 1u);
  EXPECT_EQ(log.count(format("無法記錄數據 (共 %d 次): write: No space left on device\n",
                             facts.framesNotWritten)),
            1u)
      << log.text();
  EXPECT_EQ(log.count(format("Can not record network data (%d times): write: No space left on "
                             "device\n",
                             facts.framesNotWritten)),
            1u);
  if (shell("tshark -v") != 0) GTEST_SKIP() << "tshark is not installed";
  EXPECT_EQ(shell("tshark -r " + fileName), 0) << "tshark finds the file damaged";
  std::string expected;
  for (const auto& r : written) expected += std::to_string(r.length) + "\n";
  EXPECT_EQ(output("tshark -r " + fileName + " -T fields -e frame.len 2>/dev/null"), expected);
}
}  // namespace
}  // namespace vopa::capture
