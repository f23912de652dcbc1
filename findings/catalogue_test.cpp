#include "findings/catalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vopa::findings {
namespace {

// The ids of docs/findings.md's table of rules, in its order, each with the severities its
// second column names ("notice / problem").
std::vector<std::pair<std::string, std::set<std::string>>> documentedRules() {
  std::ifstream in(std::string(VOPA_SOURCE_DIR) + "/docs/findings.md");
  std::vector<std::pair<std::string, std::set<std::string>>> rules;
  std::string line;
  bool inRules = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inRules = line == "## Rules";
    if (!inRules || line.rfind("| `", 0) != 0) continue;
    const size_t idEnd = line.find('`', 3);
    const size_t severityStart = line.find('|', idEnd) + 1;
    const size_t severityEnd = line.find('|', severityStart);
    std::set<std::string> severities;
    std::istringstream column(line.substr(severityStart, severityEnd - severityStart));
    for (std::string word; column >> word;) {
      if (word != "/") severities.insert(word);
    }
    rules.emplace_back(line.substr(3, idEnd - 3), severities);
  }
  return rules;
}

std::set<std::string> severitiesOf(const CatalogueEntry& row) {
  std::set<std::string> out;
  for (int s = static_cast<int>(row.least); s <= static_cast<int>(row.most); ++s) {
    out.insert(toText(static_cast<Severity>(s)));
  }
  return out;
}

// The catalogue holds one row per id, in the ids' order, each with a key of its own.
TEST(Catalogue, HoldsEveryIdOnceInItsOrder) {
  const auto& rows = catalogue();
  ASSERT_EQ(rows.size(), static_cast<size_t>(FindingId::NoProblem) + 1);
  std::set<std::string> keys;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(static_cast<size_t>(rows[i].id), i);
    EXPECT_TRUE(keys.insert(rows[i].key).second);
    EXPECT_EQ(std::string(key(rows[i].id)), rows[i].key);
    EXPECT_LE(static_cast<int>(rows[i].least), static_cast<int>(rows[i].most));
  }
}

// docs/findings.md lists every finding of the catalogue, in its order and with its severity,
// and none that the catalogue does not hold.
TEST(Catalogue, IsTheOneDocsFindingsDescribes) {
  const auto documented = documentedRules();
  std::vector<std::string> documentedIds, catalogueIds;
  for (const auto& [id, severities] : documented) documentedIds.push_back(id);
  for (const CatalogueEntry& row : catalogue()) catalogueIds.push_back(row.key);
  const std::set<std::string> inDocs(documentedIds.begin(), documentedIds.end());
  const std::set<std::string> inCatalogue(catalogueIds.begin(), catalogueIds.end());
  for (const auto& id : catalogueIds) EXPECT_TRUE(inDocs.count(id)) << id << " is not documented";
  for (const auto& id : documentedIds) EXPECT_TRUE(inCatalogue.count(id)) << id << " is stale";
  EXPECT_EQ(documentedIds, catalogueIds) << "the docs list the findings in another order";
  std::map<std::string, std::set<std::string>> severityOf(documented.begin(), documented.end());
  for (const CatalogueEntry& row : catalogue()) {
    EXPECT_EQ(severityOf[row.key], severitiesOf(row)) << row.key;
  }
}

// A step is written once: findings that give the same words share one advice, so the closing
// lines say it once whichever finding led to it. (One row's cases may read alike on one system:
// capture_failed's are the same on Windows, where Npcap is the fix either way. A case may give no
// step where another finding beside it gives the step: descriptor_failed after its cause.)
TEST(Catalogue, GivesEachStepOnce) {
  std::map<std::string, std::pair<const Advice*, FindingId>> byText;
  for (const CatalogueEntry& row : catalogue()) {
    if (!row.advice) {
      EXPECT_EQ(row.most, Severity::Ok) << row.key << ": a problem or notice without a step";
      continue;
    }
    std::vector<const Advice*> steps = {row.advice};
    for (const auto& [when, other] : row.cases) {
      if (other) steps.push_back(other);
    }
    for (const Advice* advice : steps) {
      auto [at, added] = byText.emplace(std::string(advice->en), std::make_pair(advice, row.id));
      if (!added && at->second.second != row.id) {
        EXPECT_EQ(at->second.first, advice)
            << row.key << " copies " << key(at->second.second) << "'s step: " << advice->en;
      }
    }
  }
}

}  // namespace
}  // namespace vopa::findings
