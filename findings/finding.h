// A conclusion drawn from the run's facts, in words a player understands: what the support
// summary lists under findings and the closing lines can say.
#pragma once

#include <string>
#include <vector>

namespace vopa::findings {

// Ok: something that works; Notice: worth knowing, the game may still play well; Problem: it
// stands between the player and the game, or keeps the test from doing its main job.
enum class Severity { Ok, Notice, Problem };
// "ok", "notice", "problem".
const char* toText(Severity s);

// One figure a finding rests on, as shown: a name in snake_case and its value as text.
struct Figure {
  std::string name;
  std::string value;
  bool operator==(const Figure&) const = default;
};

struct Finding {
  std::string id;  // stable snake_case, such as "port_closed"
  Severity severity = Severity::Ok;
  std::string zh;  // one sentence in Traditional Chinese
  std::string en;  // the same in English
  std::vector<Figure> figures;
  // What the player can do about it, in one sentence each; empty for what is simply ok.
  std::string adviceZh, adviceEn;
};

}  // namespace vopa::findings
