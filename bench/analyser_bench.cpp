// The analyser's cost per frame by the number of connections in a capture: the same 256,000
// generated frames spread over 4, 64, 1,000 or 8,000 connections, each opened by its handshake
// and then carrying small segments both ways (each ACKing the other side), in random order.
// A capture of one game holds a handful of connections; a busy computer's or a server's, thousands.
//
//   cmake --build --preset linux-release --target vopa_analyser_bench
//   build/linux-release/vopa_analyser_bench
//
// Time on a shared machine varies from run to run; instructions do not. Instructions per frame,
// counted inside Analyser::add only (the frames are generated beforehand):
//   valgrind --tool=callgrind --callgrind-out-file=/tmp/cg.out
//     --toggle-collect='vopa::analysis::Analyser::add(vopa::analysis::Frame const&)'
//     build/linux-release/vopa_analyser_bench --benchmark_filter='/8000$' --benchmark_min_time=0
// (one command line), then `callgrind_annotate /tmp/cg.out | head`: its total over 256,000.
// With VOPA_BENCH_WRITE=FOLDER set, each capture is also written there as analyser-N.pcap, for
// tshark's cost beside it: `/usr/bin/time -v tshark -n -q -r FOLDER/analyser-N.pcap -z conv,tcp`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/analyser.h"
#include "analysis/tshark_test.h"

namespace {

using namespace vopa::analysis;

constexpr size_t kFrames = 256000;

struct Capture {
  std::vector<std::string> bytes;
  std::vector<Frame> frames;
};

// Players on 10.0.0.0/8 (a new address every 50,000 ports) to one server port.
Capture generate(int connections) {
  struct Side {
    uint32_t next;
  };
  struct Conn {
    uint32_t client;
    uint16_t port;
    int step = 0;  // 0-2: the handshake's next segment, then data
    Side side[2];
  };
  std::vector<Conn> conns(static_cast<size_t>(connections));
  for (int i = 0; i < connections; ++i) {
    Conn& c = conns[static_cast<size_t>(i)];
    c.client = 0x0a000010u + static_cast<uint32_t>(i / 50000);
    c.port = static_cast<uint16_t>(10000 + i % 50000);
    c.side[0].next = 1000u + 7919u * static_cast<uint32_t>(i);
    c.side[1].next = 900000u + 104729u * static_cast<uint32_t>(i);
  }
  constexpr uint32_t kServer = 0xcb007101u;  // 203.0.113.1
  std::mt19937 random(7);
  Capture capture;
  capture.bytes.reserve(kFrames);
  const char* folder = std::getenv("VOPA_BENCH_WRITE");
  std::vector<test::TestFrame> written;
  int64_t us = 0;
  for (size_t n = 0; n < kFrames; ++n) {
    us += 10 + random() % 90;
    Conn& c = conns[random() % conns.size()];
    test::Tcp t;
    int dir = 0;
    if (c.step == 0) {
      t.flags = kSyn;
      t.seq = c.side[0].next++;
    } else if (c.step == 1) {
      dir = 1;
      t.flags = kSyn | kAck;
      t.seq = c.side[1].next++;
      t.ack = c.side[0].next;
    } else if (c.step == 2) {
      t.flags = kAck;
      t.seq = c.side[0].next;
      t.ack = c.side[1].next;
    } else {
      dir = static_cast<int>(random() % 2);
      t.flags = kPsh | kAck;
      t.payload = 20 + random() % 180;
      t.seq = c.side[dir].next;
      t.ack = c.side[1 - dir].next;
      c.side[dir].next += t.payload;
    }
    ++c.step;
    t.sourcePort = dir == 0 ? c.port : 7000;
    t.destinationPort = dir == 0 ? 7000 : c.port;
    t.window = 64000;
    const uint32_t from = dir == 0 ? c.client : kServer, to = dir == 0 ? kServer : c.client;
    capture.bytes.push_back(test::ethernetBytes(0x0800, test::ipv4Bytes(test::tcpBytes(t), 6,
                                                                         from, to)));
    const std::string& b = capture.bytes.back();
    if (folder) written.push_back({us, b});
    capture.frames.push_back(Frame{1700000000 + us / 1000000, (us % 1000000) * 1000,
                                   static_cast<uint32_t>(b.size()), b});
  }
  if (folder) {
    test::writeFile(std::string(folder) + "/analyser-" + std::to_string(connections) + ".pcap",
                    test::pcapBytes(1, written));
  }
  return capture;
}

const Capture& captureOf(int connections) {
  static std::map<int, Capture> made;
  auto it = made.find(connections);
  if (it == made.end()) it = made.emplace(connections, generate(connections)).first;
  return it->second;
}

void analyseFrames(benchmark::State& state) {
  const Capture& capture = captureOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Analyser analyser(1);  // Ethernet
    for (const Frame& f : capture.frames) benchmark::DoNotOptimize(analyser.add(f));
  }
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(capture.frames.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(analyseFrames)->Arg(4)->Arg(64)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
