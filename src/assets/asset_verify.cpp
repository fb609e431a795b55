/*
 * Answers two questions from the owner's node and the local IPFS daemon: what the chain says about
 * an asset name, and whether a dropped file is the one whose address the asset carries. Both
 * commands validate and trim the name before a call goes out, then read the "getassetdata" record.
 * The asset check turns the raw answers into words through classify() and read_index(), and asks
 * for owners and holders only once the asset is found. The file check compares the fingerprint
 * first and falls back to the daemon's address. No state is kept between calls.
 */
#include "assets/asset_verify.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "assets/create.h"
#include "assets/create_history.h"
#include "assets/ipfs.h"
#include "assets/issue.h"
#include "assets/upload.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/dropbox.h"
#include "shell/lib.h"

namespace asset_verify {
namespace {

// One code point of UTF-8 at `i` and its length; nothing for a broken sequence.
struct CodePoint {
  char32_t c;
  std::size_t n;
};
// Needs i < s.size(), since the lead byte is read unchecked. The lead byte fixes the length and
// gives the top bits, and each following byte adds six more: E2 80 A6 starts as 2, becomes 0x80,
// then 0x2026.
std::optional<CodePoint> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  char32_t c = 0;
  if (b0 < 0x80) return CodePoint{b0, 1};
  // C0 and C1 are left out because they could only start an overlong two-byte form; this is why
  // the overlong test below looks at lengths 3 and 4 only.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + n > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  const bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  // Surrogates and values above 0x10FFFF are not valid in UTF-8, even when the byte pattern fits.
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return CodePoint{c, n};
}

// The C0 controls, DEL and the C1 controls. C1 has to be tested on code points, because in UTF-8
// those characters take two bytes.
bool control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The code points of a text, or nothing when it is not UTF-8.
std::optional<std::vector<CodePoint>> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = decode_at(s, i);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
    i += cp->n;
  }
  return out;
}

// A JSON integer at or above 0.
std::optional<std::uint64_t> non_negative(const Json& v) {
  // Unsigned values are taken first, so one above the int64 range is not squeezed through a signed
  // read. A fraction gives nothing, even 5.0.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A record's flag: a boolean as it is, an integer true when not zero.
std::optional<bool> flag(const Json& record, const char* key) {
  // Nothing means the flag is absent or of another type. Callers treat that differently from
  // false: "reissuable" becomes null, while "has_ipfs" falls back to true.
  const auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() != 0;
  if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
  return std::nullopt;
}

// The name must match byte for byte, so a record for another asset, or one without a name, does
// not count as proof.
bool names_asset(const Json& record, const std::string& name) {
  if (!record.is_object()) return false;
  const auto it = record.find("name");
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

std::int64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A system clock set before 1970 would give a negative time; it is reported as 0.
  return std::max<std::int64_t>(secs, 0);
}

// The whole file, or nothing when it cannot be read or is larger than the limit.
std::optional<std::string> read_bounded(const std::string& path, std::uint64_t limit) {
  // Blocking, so the caller runs it through rt::blocking. A file of exactly `limit` bytes is
  // accepted, and the text held exceeds the limit by at most one chunk before the read is given
  // up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char chunk[65'536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A signal interrupted the read before data arrived; that is no failure, so it is tried
      // again.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    // The file grew since its size was taken: it is no longer ours to hold whole.
    if (out.size() > limit) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

// The "Hash" of the last line that is not blank, when that line is a JSON
// object holding it as a text.
std::optional<std::string> last_hash(std::string_view answer) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  // The `<=` lets the text after the final newline count as a line, even an empty one; `from` then
  // becomes size + 1 and ends the loop.
  while (from <= answer.size()) {
    std::size_t end = answer.find('\n', from);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view line = answer.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    from = end + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Only trailing blank lines are passed over. The first line with content decides, and an
    // earlier line holding a "Hash" is not looked at when that one does not fit.
    if (text::is_blank(*it)) continue;
    const Json parsed = json_in::read(*it);
    if (!parsed.is_object()) return std::nullopt;
    const auto hash = parsed.find("Hash");
    if (hash == parsed.end() || !hash->is_string()) return std::nullopt;
    return hash->get<std::string>();
  }
  return std::nullopt;
}

Json params_of(const std::string& first) {
  Json p = Json::array();
  p.push_back(first);
  return p;
}

}  // namespace

std::string trim_name(std::string_view name) {
  std::size_t begin = 0;
  while (begin < name.size()) {
    const auto cp = decode_at(name, begin);
    // A broken byte stops the trimming and stays in the result, so valid_name() still sees it and
    // refuses the name.
    if (!cp || !text::is_white_space(cp->c)) break;
    begin += cp->n;
  }
  // Walk forward, remembering where the last code point that is not white space ends.
  std::size_t end = begin;
  // " AB " has begin 1; A moves end to 2, B to 3, and the last space leaves it there, giving "AB".
  // A name of white space alone leaves end at begin and gives an empty text.
  for (std::size_t i = begin; i < name.size();) {
    const auto cp = decode_at(name, i);
    const std::size_t n = cp ? cp->n : 1;
    if (!cp || !text::is_white_space(cp->c)) end = i + n;
    i += n;
  }
  return std::string(name.substr(begin, end - begin));
}

bool valid_name(std::string_view name) {
  const std::string trimmed = trim_name(name);
  // The limit counts bytes, not characters, and is applied after trimming, so surrounding spaces
  // do not use it up.
  if (trimmed.empty() || trimmed.size() > kNameMaxBytes) return false;
  const auto cps = code_points(trimmed);
  if (!cps) return false;
  return std::none_of(cps->begin(), cps->end(),
                      [](const CodePoint& cp) { return text::is_white_space(cp.c) || control(cp.c); });
}

// The order of the tests is the rule. A matching record proves the asset exists, whatever the
// chain answer says, so it comes first. Absence proves something only on a node that has caught
// up, so the chain tests come before "not_found".
Verdict classify(const std::string& name, const Result<Json>& chain, const Result<Json>& asset) {
  if (asset && names_asset(*asset, name)) return {"found", std::nullopt};
  if (!chain) return {"unknown", "node_down"};
  const bool caught_up = issue::chain_caught_up(*chain);
  if (!caught_up) return {"unknown", "syncing"};
  // Only a null answer means absence. A failed call, or a record under another name, ends as
  // "error".
  if (asset && asset->is_null()) return {"not_found", std::nullopt};
  return {"unknown", "error"};
}

IndexState read_index(const Result<Json>& answer) {
  if (!answer) {
    // A refusal that names the assetindex setting means the node runs without that index, which is
    // a different answer from a call that failed for another reason.
    if (answer.error().find("assetindex") != std::string::npos) return {"off", {}, {}};
    return {"unknown", {}, {}};
  }
  const Json& v = *answer;
  if (v.is_object()) {
    // In the listing form the keys are the addresses; the values are not used.
    std::vector<std::string> keys;
    for (const auto& [key, value] : v.items())
      keys.push_back(key);
    const auto n = static_cast<std::uint64_t>(keys.size());
    return {"on", n, std::move(keys)};
  }
  // The count-only form. A negative or fractional number still means the index is on, but leaves
  // the count empty.
  if (v.is_number()) return {"on", non_negative(v), {}};
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // The same refusal can arrive as a successful answer holding a text, so it is recognised here
    // as well.
    if (s.find("assetindex") != std::string::npos || s.starts_with("_This rpc call is not functional"))
      return {"off", {}, {}};
  }
  return {"unknown", {}, {}};
}

std::string owner_token_for(std::string_view name) {
  const auto mark = name.find_last_of("~#");
  // "ZULTO/GAME#LAMP001" gives "ZULTO/GAME!", as a unique asset belongs to its parent's owner
  // token. Without a mark, "ZULTO" and "ZULTO!" both give "ZULTO!", so asking about an owner token
  // leads to itself.
  if (mark != std::string_view::npos) return std::string(name.substr(0, mark)) + "!";
  while (name.ends_with('!'))
    name.remove_suffix(1);
  return std::string(name) + "!";
}

std::string shorten(std::string_view text) {
  if (text.size() <= kShortOver) return std::string(text);
  // Characters, not bytes: a code point is never cut (a broken byte counts as one).
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    const auto cp = decode_at(text, i);
    i += cp ? cp->n : 1;
  }
  // The byte test above can pass for a text of few characters: five Korean syllables are 15 bytes
  // but only 5 characters. Up to 8 characters, head and tail would meet or overlap, so the text
  // stays whole.
  if (starts.size() <= 2 * kShortKeep) return std::string(text);
  // For "ABCDEFGHIJKLM", 13 bytes, the head ends at offset 4 and the tail begins at offset 13 - 4
  // = 9, giving "ABCD…JKLM".
  const std::size_t head_end = starts[kShortKeep];
  const std::size_t tail_begin = starts[starts.size() - kShortKeep];
  return std::string(text.substr(0, head_end)) + "\u2026" + std::string(text.substr(tail_begin));
}

// Every failure becomes the same empty answer; asset_verify_file() reports it as "ipfs_checked"
// false, not as a mismatch.
rt::Task<std::optional<std::string>> ipfs_style_cid(std::string path) {
  auto job = [path] { return read_bounded(path, kIpfsMaxBytes); };
  auto bytes = co_await rt::blocking(std::move(job));
  if (!bytes) co_return std::nullopt;
  upload::Form form;
  form.push_back(upload::FormPart{"file", "file", std::move(*bytes), {}});
  auto posting = upload::post_multipart(std::move(form), std::string(kOnlyHashQuery), kIpfsLimit);
  const auto answer = co_await std::move(posting);
  if (!answer) co_return std::nullopt;
  co_return last_hash(*answer);
}

rt::Task<Result<Json>> asset_verify(std::string raw) {
  // Refused before the first call, so a malformed name never reaches the node.
  if (!valid_name(raw)) co_return fail(std::string(kBadName));
  const std::string name = trim_name(raw);

  auto chain_call = vezav::call_rpc("getblockchaininfo", Json::array());
  const Result<Json> chain = co_await std::move(chain_call);
  auto asset_call = vezav::call_rpc("getassetdata", params_of(name));
  const Result<Json> asset = co_await std::move(asset_call);
  const Verdict verdict = classify(name, chain, asset);

  Json out = Json::object();
  out["name"] = name;
  out["status"] = verdict.status;
  out["reason"] = verdict.reason ? Json(*verdict.reason) : Json(nullptr);
  std::optional<std::uint64_t> height;
  if (chain && chain->is_object())
    if (const auto it = chain->find("blocks"); it != chain->end()) height = non_negative(*it);
  out["height"] = height ? Json(*height) : Json(nullptr);
  out["caught_up"] = chain ? Json(issue::chain_caught_up(*chain)) : Json(nullptr);
  out["at"] = unix_now();
  // Any other verdict ends here with the six common keys; the details below are absent, not null.
  if (verdict.status != "found") co_return out;

  // "found" comes only from names_asset(), so `asset` holds an object here and may be
  // dereferenced.
  const Json& record = *asset;
  out["unique"] = name.find('#') != std::string::npos;
  out["amount"] = record.contains("amount") ? record["amount"] : Json(nullptr);
  out["units"] = record.contains("units") ? record["units"] : Json(nullptr);
  const auto reissuable = flag(record, "reissuable");
  out["reissuable"] = reissuable ? Json(*reissuable) : Json(nullptr);
  const auto hash_it = record.find("ipfs_hash");
  const bool hash_given =
      hash_it != record.end() && hash_it->is_string() && !hash_it->get<std::string>().empty();
  // An explicit false flag wins over a hash that is present; a missing flag lets the hash decide.
  // An empty hash never counts.
  const bool has_ipfs = hash_given && flag(record, "has_ipfs").value_or(true);
  const std::string ipfs_hash = has_ipfs ? hash_it->get<std::string>() : std::string();
  out["has_ipfs"] = has_ipfs;
  out["ipfs_hash"] = ipfs_hash;

  const std::string token = owner_token_for(name);
  auto owners_call = vezav::call_rpc("listaddressesbyasset", params_of(token));
  const IndexState owners = read_index(co_await std::move(owners_call));
  out["index"] = owners.state;
  out["owner_token"] = token;
  out["owner_count"] = owners.count ? Json(*owners.count) : Json(nullptr);
  Json sample = Json::array();
  if (owners.addresses)
    for (std::size_t i = 0; i < owners.addresses->size() && i < kSampleSize; ++i)
      sample.push_back(shorten((*owners.addresses)[i]));
  out["owner_sample"] = std::move(sample);
  // Asked only when the owner query showed the index working. Otherwise "holders" is missing,
  // while it is null when the count could not be read.
  if (owners.state == "on") {
    Json p = params_of(name);
    // The second argument asks for the total only, which read_index() takes through its number
    // branch instead of a full address list.
    p.push_back(true);
    auto holders_call = vezav::call_rpc("listaddressesbyasset", std::move(p));
    const IndexState holders = read_index(co_await std::move(holders_call));
    out["holders"] = holders.count ? Json(*holders.count) : Json(nullptr);
  }

  // Stays "none" when the asset has no file address. A known fingerprint settles the matter before
  // the daemon is asked, and a failed pin list gives "unknown", not "not_pinned".
  std::string local = "none";
  if (has_ipfs) {
    auto read_prints = [] { return create_history::fingerprint_set(); };
    const std::set<std::string> prints = co_await rt::blocking(std::move(read_prints));
    if (prints.contains(ipfs_hash)) {
      local = "fingerprint_made_here";
    } else {
      auto listing = ipfs::pin_list();
      const auto pins = co_await std::move(listing);
      if (!pins)
        local = "unknown";
      else
        local = std::find(pins->begin(), pins->end(), ipfs_hash) != pins->end() ? "pinned" : "not_pinned";
    }
  }
  out["local"] = local;
  co_return out;
}

rt::Task<Result<Json>> asset_verify_file(std::string raw, std::string path) {
  if (!valid_name(raw)) co_return fail(std::string(kBadName));
  const std::string name = trim_name(raw);
  // Checked before the node is asked and before the file is opened, so a path that was not dropped
  // on the window is never read.
  if (!dropbox::was_dropped(path)) co_return fail(std::string(kNotDropped));

  auto asset_call = vezav::call_rpc("getassetdata", params_of(name));
  const Result<Json> asset = co_await std::move(asset_call);
  // Unlike the asset check, node trouble is a failure here: without the record there is no address
  // to compare with.
  if (!asset || !names_asset(*asset, name)) co_return fail(std::string(kRecordUnreadable));
  const auto hash_it = asset->find("ipfs_hash");
  if (hash_it == asset->end() || !hash_it->is_string() || hash_it->get<std::string>().empty())
    co_return fail(std::string(kNoFileAddress));
  const std::string address = hash_it->get<std::string>();

  auto printing = create::create_dropped_fingerprint(path);
  const Result<Json> print = co_await std::move(printing);
  if (!print) co_return fail(print.error());
  std::string fingerprint;
  Json file_name = nullptr;
  std::uint64_t size = 0;
  if (print->is_object()) {
    if (const auto it = print->find("fingerprint"); it != print->end() && it->is_string())
      fingerprint = it->get<std::string>();
    if (const auto it = print->find("name"); it != print->end()) file_name = *it;
    if (const auto it = print->find("size"); it != print->end()) size = non_negative(*it).value_or(0);
  }

  std::string match = "none";
  bool checked = false;
  // The emptiness test keeps a missing fingerprint from being compared at all. A match here saves
  // the daemon call, so "ipfs_checked" is then false although the file matched.
  if (!fingerprint.empty() && fingerprint == address) {
    match = "fingerprint";
  } else if (size <= kIpfsMaxBytes) {
    auto hashing = ipfs_style_cid(path);
    const auto cid = co_await std::move(hashing);
    if (cid) {
      // Set once the daemon gave an address, equal or not. False with match "none" therefore means
      // the second comparison did not take place.
      checked = true;
      if (*cid == address) match = "ipfs";
    }
  }

  Json out = Json::object();
  out["name"] = name;
  out["file_name"] = std::move(file_name);
  out["size"] = size;
  out["match_kind"] = match;
  out["ipfs_checked"] = checked;
  // Depends on size alone: a 70,000,000-byte file that matched by fingerprint is still marked too
  // big.
  out["ipfs_too_big"] = size > kIpfsMaxBytes;
  co_return out;
}

void register_commands(lib::Table& table) {
  table.task("asset_verify", {"name"}, [](std::string name) { return asset_verify(std::move(name)); });
  table.task("asset_verify_file", {"name", "path"}, [](std::string name, std::string path) {
    return asset_verify_file(std::move(name), std::move(path));
  });
}

}  // namespace asset_verify
