// A claims document ("orders.json") read for a restore's merge without
// building its list. Each entry of the document's "orders" list is kept as
// the text the JSON writer gives it inside the document dumped with an indent
// of two (the entry four spaces deep), beside its address; the document's
// other members are built as values around an empty list.
//
// A claims file holds hundreds of thousands of entries: building each one and
// writing it out again was most of a restore. The texts are byte for byte
// what building and writing would give, or the document says why they could
// not be (a name given twice, which building would fold into one), and the
// caller builds it whole instead.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace claim_texts {

struct Claims {
  // The document, its list empty; when "orders" holds no list, it holds
  // whatever the file gave it.
  Json doc;
  // Cut short, the texts incomplete: the caller reads the document whole.
  bool twice = false;    // "orders" named more than once at the top
  bool doubled = false;  // an object inside the list names a key twice

  std::size_t size() const { return entries.size(); }
  // The entry's text, set four spaces deep.
  std::string_view text(std::size_t i) const { return std::string_view(texts).substr(entries[i].at, entries[i].size); }
  // The entry's "address" when it is an object holding a text there; empty otherwise.
  std::string_view address(std::size_t i) const {
    return std::string_view(addresses).substr(entries[i].address_at, entries[i].address_size);
  }

  struct Entry {
    std::size_t at = 0;
    std::size_t size = 0;
    std::size_t address_at = 0;
    std::size_t address_size = 0;
  };
  std::string texts;
  std::string addresses;
  std::vector<Entry> entries;
};

// Nothing when the bytes are not one JSON value or nest deeper than
// `max_nesting` (containers counted from the document itself).
std::optional<Claims> read(std::istream& bytes, int max_nesting);
std::optional<Claims> read(std::string_view text, int max_nesting);

}  // namespace claim_texts
