// The second program, vopa-pcap-health: its command line, and what it prints, one JSON document
// or the same as a table a person reads.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/facts.h"
#include "platform/text.h"

namespace vopa::health {

using analysis::CaptureHealth;

// {"files": [...]} with one entry per file, in the given order. With ownApart the run's own
// handshake connections (analysis::ConnectionFacts::probe) are counted in each file's own_probes instead of
// listed, as the run's summary.json keeps them; without it own_probes is null.
nlohmann::ordered_json healthJson(const std::vector<CaptureHealth>& files, bool ownApart = false);

// The same facts as a short table per file; with ownApart the run's own handshakes are one line.
std::string healthText(const std::vector<CaptureHealth>& files, bool ownApart = false);

// The page of --html OUT, handed in by the entry (report::writeCapturePage and
// report::isCapturePage), so a test can see what would be written without writing it.
struct PageWriter {
  // Writes the page of the files read at the path.
  std::function<Error(const std::string& path, const std::vector<CaptureHealth>& files)> write;
  // True when the file at the path is a page `write` wrote, so writing over it loses nothing.
  std::function<bool(const std::string& path)> wrote;
};

// The whole program: `arguments` are the command line after the program's name; `out` receives
// what goes to standard output. Returns the exit status: 0 when every file was read, 1 when one
// could not be, 2 for a usage error, a --summary file that is not a run's readable summary, or a
// page that could not be written (without a writer, --html is refused as unknown here). A page
// is never written over a capture: OUT named as one (QV_GAME-*_NET.db, *.pcap, *.pcapng, or a
// FILE given) or a file at OUT that is not an earlier page is a usage error, said in both
// languages, and nothing is read or written.
int runPcapHealth(const std::vector<std::string>& arguments, std::string& out,
                  const PageWriter& writePage = {});

}  // namespace vopa::health
