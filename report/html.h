// The pieces the page is built of, shared by its sections: never included outside report/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "facts/run.h"

namespace vopa::report::detail {

using facts::RunFacts;

// Text for HTML content or a quoted attribute: & < > " ' as references; bytes that are not valid
// UTF-8 and the control characters (other than tab and line breaks) as U+FFFD, so nothing from
// outside can open an element or end an attribute.
std::string html(std::string_view text);

// A text in both languages, Traditional Chinese first; each escaped and marked with its language,
// which is what the page's language switch hides or shows.
std::string both(std::string_view zh, std::string_view en);

// A section: its heading in both languages and its content; `empty`, when the content is empty,
// says in both languages that the section has nothing.
std::string section(const char* id, std::string_view zh, std::string_view en, std::string content,
                    std::string_view emptyZh, std::string_view emptyEn);

// A figure with one decimal, or a dash without one.
std::string figure(const std::optional<double>& v);

// The timeline chart of the window's seconds (inline SVG) with its legend; empty without seconds.
std::string timelineChart(const RunFacts& f);

// The tables below the chart; each empty when the facts hold nothing for it.
std::string hopTable(const RunFacts& f);
std::string connectionTables(const RunFacts& f);
std::string probeTables(const RunFacts& f);
std::string linkTable(const RunFacts& f);
std::string toolTable(const RunFacts& f);
std::string descriptorTable(const RunFacts& f);

}  // namespace vopa::report::detail
