// The shop settings document "shop.json": reading it, its one writer, and the
// small settings derived from it. The menu, theme, hours and developer-fee
// rules live in shop_menu, shop_theme, shop_hours and shop_fee.
//
// Every write of "shop.json" goes through this module, under one process-wide
// lock and an advisory lock on its folder that other processes' writers take
// too: the desk's whole-document save, the partial writers (theme, stock
// figures) through `shop_update`. The file is replaced through "shop.json.tmp",
// flushed and renamed, so readers see the old or the new document. A file that
// no longer parses is moved aside as "shop.json.damaged-<unix seconds>" with a
// line on standard error, never overwritten; readers then see no settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/core.h"

namespace lib {
class Table;
}

namespace shop {

// The stored JSON value as it is (normally an object); an empty object when the
// file is missing, unreadable or not valid JSON. Never fails.
Json shop_load();

// The same value, shared and not to be changed: read again only when the file
// is not the one last read (another stamp, or a write of this process since),
// so a reader on every request pays a stat, not a parse. A file that cannot
// even be looked at is read every time.
std::shared_ptr<const Json> shop_view();
// The kept value when it is still the file's, without reading; else nothing
// (the caller reads through shop_view where blocking is allowed).
std::shared_ptr<const Json> shop_view_if_current();
// How many writes of the file this process has made: a reader that looks at
// the file's stamp only now and then still sees its own process's writes at once.
std::uint64_t shop_writes();

// Replaces the document with `doc`. Stock figures of its `menu` are settled
// against the stored menu; `menu_cid`, `photos_cid` and `icon` missing or null
// in `doc` are carried over from the stored file; stored keys that the desk's
// settings page does not write (`theme`, `ticket_cap`, `rate`, ...) are kept
// when `doc` lacks them, while the page's own keys it lacks are dropped. The
// previous file is copied to "shop.json.bak". Fails with "저장하지 못했습니다: "
// and the system's reason, leaving "shop.json" as it was.
Result<void> shop_save(Json doc);

// For writers that own one part of the document: `change` gets the stored value
// (an empty object when there is none) and edits it; the result is written
// back under the same locks, so no concurrent save, of this process or another,
// is lost in between. A failure
// of `change` is answered as it is and nothing is written.
Result<void> shop_update(const std::function<Result<void>(Json&)>& change);

// The stored `currency` upper-cased when that is exactly three bytes, else "KRW".
std::string currency();

// The stored `ticket_cap` when it is an integer from 100 to 999999, else 9999.
std::uint32_t ticket_cap();

// Registers the settings commands: shop_load, shop_save, theme_read,
// theme_save, fee_read, unsellable, build_menu, shop_open_now, split_payment,
// counter_confirmations.
void register_commands(lib::Table& table);

}  // namespace shop
