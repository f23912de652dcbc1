// CPU cost of the TCP analysis on a generated game-like capture, against tshark's own analysis
// and against capinfos merely counting the frames. Prints a Markdown table.
//
//   cmake --build --preset linux-release --target vopa_pcap_health_bench
//   build/linux-release/vopa_pcap_health_bench [FOLDER]
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "analysis/read_file.h"

namespace {

void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v >> 16));
  put16(s, static_cast<uint16_t>(v));
}
void little32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

// A few players' connections to one game port: small segments both ways, each ACKing the other
// side, and about one segment in a hundred sent again 200 ms later.
void writeGameCapture(const std::string& path, uint64_t frames) {
  std::ofstream out(path, std::ios::binary);
  std::string header;
  little32(header, 0xa1b2c3d4);
  header += std::string("\x02\x00\x04\x00", 4);
  little32(header, 0);
  little32(header, 0);
  little32(header, 65535);
  little32(header, 1);
  out << header;
  constexpr int kConnections = 4;
  uint32_t next[kConnections][2];
  for (int c = 0; c < kConnections; ++c) next[c][0] = 1000u * (c + 1), next[c][1] = 900000u * (c + 1);
  std::mt19937 random(7);
  struct Resend {
    int64_t at;
    int c, dir;
    uint32_t seq, len;
  };
  std::vector<Resend> pending;
  int64_t now = 1700000000LL * 1000000;
  std::string frame;
  auto emit = [&](int c, int dir, uint32_t seq, uint32_t len) {
    frame.clear();
    frame += std::string("\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02\x08\x00", 14);
    frame += std::string("\x45\x00", 2);
    put16(frame, static_cast<uint16_t>(40 + len));
    frame += std::string("\x00\x00\x40\x00\x40\x06\x00\x00", 8);
    uint32_t player = 0x0a000010u + c, server = 0x0a000001u;
    put32(frame, dir == 0 ? player : server);
    put32(frame, dir == 0 ? server : player);
    put16(frame, dir == 0 ? static_cast<uint16_t>(50000 + c) : 7000);
    put16(frame, dir == 0 ? 7000 : static_cast<uint16_t>(50000 + c));
    put32(frame, seq);
    put32(frame, next[c][1 - dir]);
    frame += std::string("\x50\x18", 2);
    put16(frame, 64000);
    put32(frame, 0);
    frame.append(len, 'g');
    std::string record;
    little32(record, static_cast<uint32_t>(now / 1000000));
    little32(record, static_cast<uint32_t>(now % 1000000));
    little32(record, static_cast<uint32_t>(frame.size()));
    little32(record, static_cast<uint32_t>(frame.size()));
    out << record << frame;
  };
  for (uint64_t i = 0; i < frames; ++i) {
    now += 1000 + random() % 2000;
    if (!pending.empty() && pending.front().at <= now) {
      Resend r = pending.front();
      pending.erase(pending.begin());
      emit(r.c, r.dir, r.seq, r.len);
      continue;
    }
    int c = static_cast<int>(random() % kConnections);
    int dir = static_cast<int>(random() % 2);
    uint32_t len = 20 + random() % 180;
    emit(c, dir, next[c][dir], len);
    if (random() % 100 == 0) pending.push_back({now + 200000, c, dir, next[c][dir], len});
    next[c][dir] += len;
  }
}

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the command's processes used.
double childCpu(const std::string& command) {
  double before = cpuSeconds(RUSAGE_CHILDREN);
  int status = std::system((command + " > /dev/null 2>&1").c_str());
  if (status != 0) std::printf("(%s ended with status %d)\n", command.c_str(), status);
  return cpuSeconds(RUSAGE_CHILDREN) - before;
}

// Each figure is the fewest CPU seconds of this many runs: what the work costs, without what the
// machine's other load added to one of them (a single run of the analyser on 100,000 frames takes
// a few hundredths of a second, where that load shows most).
constexpr int kRuns = 5;

template <typename Measure>
double best(Measure measure) {
  double fewest = measure();
  for (int i = 1; i < kRuns; ++i) fewest = std::min(fewest, measure());
  return fewest;
}

double ourCpu(const std::string& path, uint64_t& retransmissions) {
  double before = cpuSeconds(RUSAGE_SELF);
  vopa::analysis::CaptureHealth h = vopa::analysis::analyseFile(path);
  retransmissions = h.flags.retransmission;
  return cpuSeconds(RUSAGE_SELF) - before;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  std::string small = folder + "/vopa-bench-100k.pcap";
  std::string large = folder + "/vopa-bench-1m.pcap";
  writeGameCapture(small, 100000);
  writeGameCapture(large, 1000000);
  uint64_t resent = 0;
  double oursSmall = best([&] { return ourCpu(small, resent); });
  double tshark = best([&] { return childCpu("tshark -n -q -r " + small + " -Y tcp.analysis.flags"); });
  uint64_t resentLarge = 0;
  double oursLarge = best([&] { return ourCpu(large, resentLarge); });
  double capinfos = best([&] { return childCpu("capinfos -c " + large); });
  std::printf("Fewest CPU seconds of %d runs each.\n\n", kRuns);
  std::printf("| capture | analyser CPU s | other tool | its CPU s | ratio |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| 100,000 frames (%llu re-sent) | %.3f | tshark -Y tcp.analysis.flags | %.3f | "
              "%.0fx less |\n",
              static_cast<unsigned long long>(resent), oursSmall, tshark,
              oursSmall > 0 ? tshark / oursSmall : 0.0);
  std::printf("| 1,000,000 frames (%llu re-sent) | %.3f | capinfos -c | %.3f | %.2fx |\n",
              static_cast<unsigned long long>(resentLarge), oursLarge, capinfos,
              capinfos > 0 ? oursLarge / capinfos : 0.0);
  if (!std::getenv("VOPA_BENCH_KEEP")) std::remove(small.c_str());
  if (!std::getenv("VOPA_BENCH_KEEP")) std::remove(large.c_str());
  return 0;
}
