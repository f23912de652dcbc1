// The glossary's rules for a Traditional Chinese text this project wrote (docs/glossary.md), as a
// check: what in `zh` breaks them, empty when nothing does.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace vopa::testsupport {

inline bool isCjk(std::string_view s, size_t at, size_t& length) {
  // Three-byte UTF-8 sequences from U+3000 on: CJK ideographs and their punctuation.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (at + 2 < s.size() && b(at) >= 0xe3 && b(at) <= 0xe9) {
    length = 3;
    return true;
  }
  length = 1;
  return false;
}

inline std::vector<std::string> wordingFaults(std::string_view zh) {
  std::vector<std::string> faults;
  const char* banned[] = {"你", "錄製", "重設", "獲取", "訪問", "信息", "響應", "運行", "文件", "p95"};
  for (const char* word : banned)
    if (zh.find(word) != std::string_view::npos) faults.push_back(std::string("uses ") + word);
  // One word per concept: the glossary's other wordings of a round trip, a hop, a freeze, the
  // server's end, the public address and this computer.
  const char* others[] = {"往返", "跳", "凍結", "卡頓", "伺服器端", "公用 IP", "本機", "您的電腦"};
  for (const char* word : others)
    if (zh.find(word) != std::string_view::npos) faults.push_back(std::string("says ") + word);
  // Sentences joined from pieces must not say a word twice where the pieces meet.
  for (const char* twice : {"在在", "的的", "，，", "：："})
    if (zh.find(twice) != std::string_view::npos) faults.push_back(std::string("says ") + twice);
  // 數據 is the mainland word for data; 數據機 (a modem) is Taiwan's own.
  for (size_t at = zh.find("數據"); at != std::string_view::npos; at = zh.find("數據", at + 1))
    if (zh.substr(at, 9) != "數據機") faults.push_back("uses 數據");
  for (size_t at = 0; at + 1 < zh.size(); ++at) {
    // Milliseconds are 毫秒 in a Chinese line.
    const auto before = at ? static_cast<unsigned char>(zh[at - 1]) : ' ';
    if (zh.substr(at, 2) == "ms" && (before == ' ' || isdigit(before)) &&
        (at + 2 == zh.size() || !isalpha(static_cast<unsigned char>(zh[at + 2]))))
      faults.push_back("uses ms");
  }
  for (size_t at = 0, length = 1; at < zh.size(); at += length) {
    if (isCjk(zh, at, length) && at + length < zh.size() &&
        (zh[at + length] == ':' || zh[at + length] == ','))
      faults.push_back("half-width punctuation after " + std::string(zh.substr(at, length)));
  }
  return faults;
}

}  // namespace vopa::testsupport
