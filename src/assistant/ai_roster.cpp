/*
 * Turns a parsed model reply into a new object holding "rows", "unsure" and "why", and leaves the
 * reply itself untouched. Each cell goes through roster_cell and then clean_text, which work on
 * code points rather than bytes. Rows whose cells all come out blank are left out, so a map from
 * old to new positions is built first and the doubtful-row list is then translated through it.
 */
#include "assistant/ai_roster.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "assistant/ai_chars.h"
#include "common/json.h"
#include "common/text.h"

namespace ai {
namespace {

// Characters a person cannot see or that turn the text around in a table:
// control characters and the zero-width and direction marks.
bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200B || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

void trim_end(std::u32string& s) {
  while (!s.empty() && text::is_white_space(s.back()))
    s.pop_back();
}

std::string clean_text(std::string_view raw, std::size_t limit) {
  std::u32string kept;
  for (const char32_t c : chars::decode(raw)) {
    // Tested before dropped(), which also matches these controls: a line break must become a
    // space, or the words around it would run together.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
      kept.push_back(U' ');
    } else if (!dropped(c)) {
      kept.push_back(c);
    }
  }
  std::size_t start = 0;
  while (start < kept.size() && text::is_white_space(kept[start]))
    ++start;
  kept.erase(0, start);
  trim_end(kept);
  if (kept.size() > limit) kept.resize(limit);
  // The cut can leave a space at the end: "ab cd" with limit 3 becomes "ab ", and this second trim
  // makes it "ab".
  trim_end(kept);
  return chars::encode(kept);
}

}  // namespace

std::string roster_cell(const Json* value, std::size_t limit) {
  if (value == nullptr) return {};
  if (value->is_number()) return clean_text(value->dump(), limit);
  if (value->is_string()) return clean_text(value->get_ref<const std::string&>(), limit);
  return {};
}

std::optional<Json> sanitize_roster(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto rows_it = reply.find("rows");
  if (rows_it == reply.end() || !rows_it->is_array()) return std::nullopt;
  const Json& rows = *rows_it;

  // For each element of the reply's rows, its place among the kept rows.
  std::vector<std::optional<std::size_t>> kept_at(rows.size());
  Json kept = Json::array();
  // The cap counts kept rows, so skipped elements don't use it up. Elements after the cap is
  // reached have no entry in kept_at.
  for (std::size_t i = 0; i < rows.size() && kept.size() < kRosterMaxRows; ++i) {
    const Json& element = rows[i];
    if (!element.is_object()) continue;
    Json row = Json::object();
    bool any = false;
    for (const std::string_view field : kRosterFields) {
      const auto it = element.find(field);
      std::string cell = roster_cell(it == element.end() ? nullptr : &*it, kRosterCellChars);
      any = any || !cell.empty();
      row[std::string(field)] = std::move(cell);
    }
    if (!any) continue;
    // Taken before the push, so the size is the index the row is about to get. With rows full,
    // blank, full, kept_at is 0, none, 1.
    kept_at[i] = kept.size();
    kept.push_back(std::move(row));
  }

  std::vector<std::size_t> unsure;
  if (const auto it = reply.find("unsure"); it != reply.end() && it->is_array()) {
    for (const Json& entry : *it) {
      std::uint64_t index = 0;
      if (entry.is_number_unsigned()) {
        index = entry.get<std::uint64_t>();
      } else if (entry.is_number_integer() && entry.get<std::int64_t>() >= 0) {
        index = static_cast<std::uint64_t>(entry.get<std::int64_t>());
      } else {
        continue;
      }
      // Indexes past the end and those of left-out rows vanish. In the example above, "unsure" of
      // [2, 1, 2] becomes 1, 1 here.
      if (index < kept_at.size() && kept_at[index]) unsure.push_back(*kept_at[index]);
    }
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first; 1, 1 ends as 1.
  std::sort(unsure.begin(), unsure.end());
  unsure.erase(std::unique(unsure.begin(), unsure.end()), unsure.end());

  const auto why = reply.find("why");
  Json out = Json::object();
  out["rows"] = std::move(kept);
  out["unsure"] = unsure;
  out["why"] = roster_cell(why == reply.end() ? nullptr : &*why, kRosterWhyChars);
  return out;
}

}  // namespace ai
