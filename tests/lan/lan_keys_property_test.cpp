// The key record's reader and the chunk opener take bytes from disk and from
// devices: damaged and hostile input must be refused whole, never half taken.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "lan/lan_keys.h"
#include "lan/lan_proof.h"
#include "lan/lan_seal.h"
#include "lan_keys_fixture.h"

namespace lan_keys_property_test {
namespace {

namespace fx = lan_keys_fixture;

// Values a damaged file or a hostile device would put in a field.
rc::Gen<Json> odd_value() {
  // Mixes digits with capitals and an "x", so that strings which are almost hex come up as well as
  // proper ones.
  const auto hex_text = rc::gen::map(
      rc::gen::container<std::string>(rc::gen::elementOf(std::string("0123456789abcdefABx"))),
      [](std::string s) { return Json(std::move(s)); });
  // Lengths on and next to the sizes of the hex fields: 48 for a 24-byte nonce, 64 for a 32-byte
  // key or hash, and 96 for the envelope's "ct".
  const auto sized_hex = rc::gen::map(rc::gen::elementOf(std::vector<std::size_t>{0, 1, 47, 48, 63, 64, 65, 96}),
                                      [](std::size_t n) { return Json(std::string(n, 'a')); });
  // The rest aims at type and range checks: integers on both sides of 2^53, the largest unsigned
  // 64-bit value, a float that equals an integer, empty containers, and a key of the right length
  // that is all zeros.
  return rc::gen::oneOf(
      hex_text, sized_hex,
      rc::gen::map(rc::gen::elementOf(std::vector<std::int64_t>{-1, 0, 1, 2, 7, 9007199254740991LL,
                                                                 9007199254740992LL}),
                   [](std::int64_t v) { return Json(v); }),
      rc::gen::just(Json(18446744073709551615ULL)), rc::gen::just(Json(2.0)), rc::gen::just(Json(nullptr)),
      rc::gen::just(Json(true)), rc::gen::just(Json::object()), rc::gen::just(Json::array()),
      rc::gen::just(Json(std::string(64, '0'))));
}

// Every place in the value, as JSON pointers.
void places(const Json& value, const Json::json_pointer& at, std::vector<Json::json_pointer>& out) {
  // A container is listed before its children, and the root comes first as the empty pointer.
  // {"a":[1]} gives "", "/a" and "/a/0", so the list is never empty.
  out.push_back(at);
  if (value.is_object())
    for (const auto& item : value.items()) places(item.value(), at / item.key(), out);
  else if (value.is_array())
    for (std::size_t i = 0; i < value.size(); ++i) places(value[i], at / i, out);
}

// One random change: a place replaced, removed, or given a new neighbour.
void damage(Json& value) {
  // Collected anew on each call, because an earlier change may have removed or added places.
  std::vector<Json::json_pointer> all;
  places(value, Json::json_pointer(), all);
  const auto& at = all[*rc::gen::inRange<std::size_t>(0, all.size())];
  // The upper bound is excluded: 0 replaces, 1 removes, 2 adds a neighbour.
  const int how = *rc::gen::inRange(0, 3);
  // The root has no parent to be removed from, so it is replaced whatever was drawn.
  if (how == 0 || at.empty()) {
    value[at] = *odd_value();
  } else if (how == 1) {
    // Only a member of an object is removed. An array element is replaced instead, which leaves
    // the array's length alone.
    Json& parent = value[at.parent_pointer()];
    if (parent.is_object()) parent.erase(at.back());
    else value[at] = *odd_value();
  } else {
    // A new member needs an object; any other value is replaced. "key", "envelope" and "v" may
    // already be there, and then the existing member gets the odd value.
    Json& target = value[at];
    if (target.is_object()) target[*rc::gen::elementOf(std::vector<std::string>{"extra", "key", "envelope", "v"})] =
        *odd_value();
    else value[at] = *odd_value();
  }
}

const Json& record_file() {
  // Built once for the process. Sealing draws OS randomness, so a second Store would give another
  // file.
  static const Json file = fx::Store(2).record.to_json();
  return file;
}

}  // namespace

RC_GTEST_PROP(LanKeyRecordProperty, a_damaged_record_is_refused_or_read_back_unchanged, ()) {
  Json file = record_file();
  // One to three changes, so that faults also come in combination and a later one can fall inside
  // an earlier replacement.
  const int changes = *rc::gen::inRange(1, 4);
  for (int i = 0; i < changes; ++i) damage(file);
  const auto record = lan_keys::LanKeyRecord::parse(file);
  // Reports how many damaged records were still taken. If that share fell to nothing, the
  // assertions after the early return would no longer run.
  RC_CLASSIFY(record.has_value(), "taken");
  if (!record) return;
  // Whatever was taken is a record the writer can write and the reader take again.
  RC_ASSERT(record->data_key.usable());
  RC_ASSERT(record->sessions.size() <= lan_keys::kMaxSessions);
  const Json written = record->to_json();
  // Writing, reading and writing again must settle at once: a field that the reader took but the
  // writer changed or dropped would show as a difference here or in the digest.
  const auto again = lan_keys::LanKeyRecord::parse(written);
  RC_ASSERT(again.has_value());
  RC_ASSERT(again->to_json() == written);
  RC_ASSERT(again->digest() == record->digest());
}

RC_GTEST_PROP(LanKeyRecordProperty, a_damaged_file_text_never_breaks_the_reader, ()) {
  std::string text = record_file().dump();
  // One to five bytes are overwritten. A position may be hit twice or receive the byte it already
  // had, so the text can come out intact.
  const int flips = *rc::gen::inRange(1, 6);
  for (int i = 0; i < flips; ++i)
    text[*rc::gen::inRange<std::size_t>(0, text.size())] = *rc::gen::arbitrary<char>();
  // Damaged bytes pass the strict text parser first, as a file would. Only text that survives it
  // reaches the record reader.
  const auto value = lan_proof::parse_strict(text, 1 << 20);
  if (!value) return;
  const auto record = lan_keys::LanKeyRecord::parse(*value);
  if (record) RC_ASSERT(lan_keys::LanKeyRecord::parse(record->to_json()).has_value());
}

namespace {

const lan_seal::ChunkHeader kHeader{fx::kStoreId, fx::sha_hex("cert"), fx::sha_hex("device"), "push",
                                    fx::sha_hex("chunk"), 0};
const auto kKey = fx::data_key(0x4e, 5);
const std::array<std::uint8_t, 24> kNonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// Builds an entry without judging it. The six members are what a log entry holds, and `seventh`
// adds one that must make it invalid; the callers choose lengths and numbers inside or outside the
// limits.
Json entry_from(int id_len, std::string kind, std::int64_t seq, bool seventh, const std::string& data) {
  Json e = {{"id", std::string(static_cast<std::size_t>(id_len), 'e')},
            {"kind", std::move(kind)},
            {"origin", fx::sha_hex("device")},
            {"seq", seq},
            {"ts", 1},
            {"data", data}};
  if (seventh) e["more"] = 1;
  return e;
}

}  // namespace

RC_GTEST_PROP(LanChunkProperty, a_changed_sealed_chunk_never_opens_to_other_entries, ()) {
  static const std::vector<Json> list = {entry_from(16, "draft", 1, false, "one"),
                                         entry_from(20, "notice-write", 2, false, "two")};
  static const Json sealed = *lan_seal::seal_chunk(list, kKey, kHeader, kNonce);
  Json s = sealed;
  const std::string field = *rc::gen::elementOf(std::vector<std::string>{"v", "keyVersion", "nonce", "ct"});
  // Half of the "ct" cases change one character in place, which keeps the length and gets past
  // shape checks to the authentication. The alphabet holds "=", so padding in the wrong place is
  // tried too.
  if (field == "ct" && *rc::gen::arbitrary<bool>()) {
    std::string ct = s["ct"].get<std::string>();
    ct[*rc::gen::inRange<std::size_t>(0, ct.size())] =
        *rc::gen::elementOf(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
    s["ct"] = ct;
  } else {
    s[field] = *odd_value();
  }
  const auto opened = lan_seal::open_chunk(s, kKey, kHeader);
  // A change can draw the value that was already there, such as the same character. The chunk is
  // then untouched and has to open; any real difference has to be refused.
  if (s == sealed) {
    RC_ASSERT(opened.has_value());
  } else {
    RC_ASSERT(!opened.has_value());
  }
}

RC_GTEST_PROP(LanChunkProperty, any_plain_text_opens_only_to_log_entries, (const std::string& plain)) {
  // The text is sealed with the right key, header and nonce, so authentication passes and only the
  // checks on the decrypted content stand between it and the caller.
  const auto opened = lan_seal::open_chunk(fx::seal_plain(plain, kKey, kHeader, kNonce), kKey, kHeader);
  if (!opened) return;
  RC_ASSERT(opened->size() <= lan_seal::kMaxChunkEntries);
  for (const auto& e : *opened) RC_ASSERT(lan_seal::is_log_entry(e));
}

RC_GTEST_PROP(LanChunkProperty, sealed_entries_open_again_exactly_when_each_is_a_log_entry, ()) {
  const auto count = *rc::gen::inRange(0, 6);
  std::vector<Json> list;
  for (int i = 0; i < count; ++i) {
    // Id lengths run from 14 to 66, kinds include an empty one, one of 33 characters and one
    // outside ASCII, and the sequence crosses zero and 2^53. Valid and invalid entries are thus
    // mixed in one list.
    list.push_back(entry_from(*rc::gen::inRange(14, 67),
                              *rc::gen::elementOf(std::vector<std::string>{"", "draft", std::string(33, 'k'), "😀"}),
                              *rc::gen::elementOf(std::vector<std::int64_t>{-1, 0, 9007199254740991LL,
                                                                             9007199254740992LL}),
                              *rc::gen::arbitrary<bool>(), *rc::gen::arbitrary<std::string>()));
  }
  const auto sealed = lan_seal::seal_chunk(list, kKey, kHeader, kNonce);
  if (!sealed) {
    // Only a text that is not UTF-8 cannot be written.
    RC_ASSERT(sealed.error() == (lan_seal::ChunkError{lan_seal::ChunkError::Kind::malformed, "plain"}));
    return;
  }
  const auto opened = lan_seal::open_chunk(*sealed, kKey, kHeader);
  RC_CLASSIFY(opened.has_value(), "opened");
  // is_log_entry decides what to expect, so the limits are not repeated in the test. With no
  // entries all_of is true, which means that an empty chunk must open as well.
  const bool all_entries = std::ranges::all_of(list, lan_seal::is_log_entry);
  RC_ASSERT(opened.has_value() == all_entries);
  if (opened) RC_ASSERT(Json(*opened) == Json(list));
}

}  // namespace lan_keys_property_test
