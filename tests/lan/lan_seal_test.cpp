// Sealed log chunks: both ways against a device's side written apart in
// tests/oracle/lan_keys.mjs, the limits, the binding to the header, and the
// order in which a bad chunk is refused.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "lan/lan_seal.h"
#include "lan_keys_fixture.h"
#include "support/oracle.h"

namespace lan_seal_test {
namespace {

namespace fx = lan_keys_fixture;
using lan_seal::ChunkError;
using lan_seal::ChunkHeader;
using Kind = lan_seal::ChunkError::Kind;

// Serves both as the header's device and as the origin of the entries.
const std::string kDevice = fx::sha_hex("pushing device");

ChunkHeader header(std::string direction = "push", std::uint64_t position = 0) {
  // The chunk id is not worked out from any entries. Chunks open under it all the same, so opening
  // binds to the id in the header without comparing it with the contents.
  return {fx::kStoreId, fx::sha_hex("cert"), kDevice, std::move(direction), fx::sha_hex("chunk"), position};
}

Json header_json(const ChunkHeader& h) {
  return {{"storeId", h.store_id}, {"certId", h.cert_id},   {"deviceId", h.device_id},
          {"direction", h.direction}, {"chunkId", h.chunk_id}, {"position", h.position}};
}

Json entry(int n, std::string kind = "notice-write", Json data = {{"text", "안녕"}}) {
  // n sets the id, seq and ts, so entries of different n differ in all three. The 32 hex digits
  // kept of the hash lie within the 16 to 64 an id may have.
  return {{"id", fx::sha_hex("entry " + std::to_string(n)).substr(0, 32)},
          {"kind", std::move(kind)},
          {"origin", kDevice},
          {"seq", n},
          {"ts", fx::kNow + n},
          {"data", std::move(data)}};
}

std::vector<Json> entries(int n) {
  std::vector<Json> out;
  for (int i = 0; i < n; ++i) out.push_back(entry(i));
  return out;
}

// The compact text is what the byte limit measures and what is handed to the device's side.
std::string dump_all(const std::vector<Json>& list) { return Json(list).dump(); }

// Version 5 leaves room for an older one: 4 stands for an earlier key in the tests below.
const auto kKey = fx::data_key(0x4e, 5);
const std::array<std::uint8_t, 24> kNonce = [] {
  std::array<std::uint8_t, 24> n{};
  // Gives 1, 8, 15 and so on up to 23 * 7 + 1 = 162, so every value fits a byte and no two are
  // alike. A fixed nonce makes sealing repeatable, which the comparison with the device's bytes
  // needs.
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return n;
}();

Json sealed_of(const std::vector<Json>& list, const ChunkHeader& h = header(), const lan_seal::DataKey& key = kKey) {
  auto sealed = lan_seal::seal_chunk(list, key, h, kNonce);
  // A failed sealing comes back as null, which is no sealed object, so a test that goes on to open
  // it sees a refusal.
  return sealed ? *sealed : Json();
}

Json seal_plain(const std::string& plain, const ChunkHeader& h = header()) {
  // Seals any text at all, which lets a test put contents under a good seal that seal_chunk would
  // turn down.
  return fx::seal_plain(plain, kKey, h, kNonce);
}

// An entry list whose compact text is exactly `bytes` long.
std::vector<Json> entries_of_size(std::size_t bytes) {
  std::vector<Json> list = {entry(0, "notice-write", "")};
  // Measured with empty data; each x then adds one byte. bytes must be at least this base, or the
  // subtraction below wraps around.
  const std::size_t base = dump_all(list).size();
  list[0]["data"] = std::string(bytes - base, 'x');
  return list;
}

}  // namespace

TEST(LanChunk, ours_opens_on_the_device_and_the_devices_opens_here) {
  // Picked for where two JSON writers may part: keys out of alphabetical order, nested values,
  // Korean text, a quote, a tab and a control character.
  const std::vector<Json> ours = {entry(1), entry(2, "draft", {{"b", 1}, {"a", Json::array({true, nullptr})}}),
                                  entry(3, "ticket-check", "tab\tquote\"é\u0001")};
  const Json sealed = sealed_of(ours);
  ASSERT_TRUE(sealed.is_object());
  const std::vector<Json> theirs = {entry(7, "key-request", {{"z", "끝"}})};
  // Differs from the default in direction and position, so both sides must put these two into the
  // seal in the same way.
  const ChunkHeader pull = header("pull", 40);

  // One run of the device's side does everything: it seals our entries for comparison, seals its
  // own for us to open, and opens what we sealed.
  const Json answer = oracle::run(
      "lan_keys.mjs",
      {{"sealChunk", Json::array({{{"entries", dump_all(ours)}, {"key", hex::encode(kKey.key)}, {"keyVersion", 5},
                                   {"header", header_json(header())}, {"nonce", hex::encode(kNonce)}},
                                  {{"entries", dump_all(theirs)}, {"key", hex::encode(kKey.key)}, {"keyVersion", 5},
                                   {"header", header_json(pull)}, {"nonce", hex::encode(fx::filled(24, 3))}}})},
       {"openChunk", Json::array({{{"sealed", sealed.dump()}, {"key", hex::encode(kKey.key)}, {"keyVersion", 5},
                                   {"header", header_json(header())}}})}});
  // Same key, nonce and plain text: the same bytes.
  EXPECT_EQ(sealed, answer["sealChunk"][0]);
  // If the device reports an error there is no entries field; the empty default then fails the
  // comparison and the message shows its answer.
  EXPECT_EQ(answer["openChunk"][0].value("entries", ""), dump_all(ours)) << answer["openChunk"][0].dump();

  auto opened = lan_seal::open_chunk(answer["sealChunk"][1], kKey, pull);
  ASSERT_TRUE(opened) << static_cast<int>(opened.error().kind);
  EXPECT_EQ(dump_all(*opened), dump_all(theirs));
}

TEST(LanChunk, the_chunk_id_is_the_devices_and_changes_with_every_input) {
  const auto list = entries(3);
  auto swapped = list;
  std::swap(swapped[0], swapped[1]);
  auto changed = list;
  changed[2]["data"]["text"] = "안녕!";
  const std::string other_device = fx::sha_hex("other device");

  const Json answer = oracle::run(
      "lan_keys.mjs", {{"chunkId", Json::array({{{"deviceId", kDevice}, {"entries", dump_all(list)}},
                                                {{"deviceId", kDevice}, {"entries", "[]"}}})}});
  const auto id = lan_seal::chunk_id_of(kDevice, list);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, answer["chunkId"][0]);
  // An empty list has an id too, and both sides must agree on it.
  EXPECT_EQ(lan_seal::chunk_id_of(kDevice, {}), answer["chunkId"][1]);
  // The same entries in another order are another chunk.
  EXPECT_NE(lan_seal::chunk_id_of(kDevice, swapped), id);
  EXPECT_NE(lan_seal::chunk_id_of(kDevice, changed), id);
  EXPECT_NE(lan_seal::chunk_id_of(other_device, list), id);
}

TEST(LanChunk, entries_without_canonical_form_have_no_id_and_never_open) {
  // A fraction, an integer one past 2^53 - 1, and a whole number written as a float inside an
  // array. The last shows that the number's type counts, not its value, and that nested values are
  // looked at.
  for (const Json& data : {Json(1.5), Json::object({{"n", 9007199254740992ULL}}), Json::array({1.0})}) {
    // The first entry is sound: one bad entry spoils the whole list.
    const std::vector<Json> list = {entry(1), entry(2, "draft", data)};
    EXPECT_FALSE(lan_seal::chunk_id_of(kDevice, list)) << data.dump();
    EXPECT_FALSE(lan_seal::is_log_entry(list[1])) << data.dump();
    // A device may still seal them; they are refused once opened.
    auto opened = lan_seal::open_chunk(sealed_of(list), kKey, header());
    ASSERT_FALSE(opened) << data.dump();
    // The seal itself is good, so the refusal comes from the check of the entries after opening.
    EXPECT_EQ(opened.error(), (ChunkError{Kind::malformed, "entries"})) << data.dump();
  }
}

TEST(LanChunk, seals_up_to_fifty_entries_and_65536_bytes) {
  auto fifty = lan_seal::seal_chunk(entries(50), kKey, header(), kNonce);
  ASSERT_TRUE(fifty);
  EXPECT_EQ(lan_seal::open_chunk(*fifty, kKey, header())->size(), 50u);
  // No entries is a valid chunk, not an error.
  auto empty = lan_seal::seal_chunk({}, kKey, header(), kNonce);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(lan_seal::open_chunk(*empty, kKey, header())->empty());

  // 51 short entries stay far below the byte limit, so the count alone is at fault; chunk-size
  // names the count and chunk-bytes the length.
  auto fifty_one = lan_seal::seal_chunk(entries(51), kKey, header(), kNonce);
  ASSERT_FALSE(fifty_one);
  EXPECT_EQ(fifty_one.error(), (ChunkError{Kind::too_large, "chunk-size"}));

  const auto full = entries_of_size(65536);
  ASSERT_EQ(dump_all(full).size(), 65536u);
  auto sealed_full = lan_seal::seal_chunk(full, kKey, header(), kNonce);
  ASSERT_TRUE(sealed_full);
  EXPECT_TRUE(lan_seal::open_chunk(*sealed_full, kKey, header()));
  // Base64 turns three bytes into four characters, so 65,536 bytes alone need 87,384. The limit on
  // ct has to leave room for that and for what sealing adds, or a full chunk could be sealed but
  // never opened.
  EXPECT_LE(sealed_full->at("ct").get<std::string>().size(), lan_seal::kMaxCtChars);
  auto over = lan_seal::seal_chunk(entries_of_size(65537), kKey, header(), kNonce);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (ChunkError{Kind::too_large, "chunk-bytes"}));
}

TEST(LanChunk, a_malformed_sealed_object_is_refused_before_its_key_version) {
  // Every case also carries an older keyVersion: malformed must win.
  const Json good = sealed_of(entries(2));
  using Edit = std::function<void(Json&)>;
  // The values 1.0 and 4.0 compare equal to the integers 1 and 4, so comparing is not enough to
  // refuse them; the type has to be checked as well. The nonce in capitals has the right 48
  // characters and fails by its case alone.
  const std::pair<const char*, Edit> cases[] = {
      {"a fifth key", [](Json& s) { s["extra"] = 1; }},
      {"no ct", [](Json& s) { s.erase("ct"); }},
      {"v 2", [](Json& s) { s["v"] = 2; }},
      {"v 1.0", [](Json& s) { s["v"] = 1.0; }},
      {"keyVersion -1", [](Json& s) { s["keyVersion"] = -1; }},
      {"keyVersion 2^53", [](Json& s) { s["keyVersion"] = 9007199254740992ULL; }},
      {"keyVersion 4.0", [](Json& s) { s["keyVersion"] = 4.0; }},
      {"nonce in capitals", [](Json& s) { s["nonce"] = std::string(48, 'A'); }},
      {"nonce of 47 characters", [](Json& s) { s["nonce"] = std::string(47, 'a'); }},
      {"ct of 87,484 characters", [](Json& s) { s["ct"] = std::string(87484, 'A'); }},
      {"ct a number", [](Json& s) { s["ct"] = 5; }},
      {"not an object", [](Json& s) { s = Json::array({1, 5}); }},
  };
  for (const auto& [name, edit] : cases) {
    Json s = good;
    // Set before the edit, so that were the version checked first the error would be key_version.
    // The keyVersion cases bring their own value.
    if (s.is_object() && !std::string_view(name).starts_with("keyVersion")) s["keyVersion"] = 4;
    edit(s);
    auto opened = lan_seal::open_chunk(s, kKey, header());
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(), (ChunkError{Kind::malformed, "sealed"})) << name;
  }
  // 87,483 characters is still a sealed object: it fails later, as authentication.
  Json longest = good;
  // 87,480 + 3 = 87,483 characters, the longest ct allowed. That is no multiple of four and so no
  // valid Base64, which shows that text failing to decode is reported as authentication, not as
  // malformed.
  longest["ct"] = std::string(87480, 'A') + "A==";
  EXPECT_EQ(lan_seal::open_chunk(longest, kKey, header()).error().kind, Kind::authentication);
}

TEST(LanChunk, an_older_key_version_is_its_own_kind) {
  // The same key bytes under version 4. Only the number differs, so the refusal comes from
  // comparing versions, and a device can tell an outdated key from a damaged chunk.
  const auto old_key = fx::data_key(0x4e, 4);
  auto opened = lan_seal::open_chunk(sealed_of(entries(1), header(), old_key), kKey, header());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, Kind::key_version);
}

TEST(LanChunk, base64_that_is_not_canonical_fails_authentication) {
  // One entry of this size gives a ciphertext whose Base64 ends in one "=".
  // Grow the entry until the Base64 text ends in padding.
  Json good;
  std::string ct;
  // Base64 goes without padding only when the byte count divides by three, so adding a byte at a
  // time soon reaches a padded text. ct starts empty, so at least one chunk is sealed.
  for (std::size_t size = 300; !ct.ends_with('='); ++size) {
    good = sealed_of(entries_of_size(size));
    ct = good["ct"].get<std::string>();
  }
  // The canonical text must open first, or the refusals below would prove nothing.
  ASSERT_TRUE(lan_seal::open_chunk(good, kKey, header()));

  // The character before the padding carries spare bits, zero in the canonical text.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t last = ct.find('=') - 1;
  std::string spare = ct;
  // Setting the lowest bit moves to the next letter, for example Q (16) to R (17). Only spare bits
  // change, so a lenient decoder would give the same bytes and the chunk would open.
  spare[last] = alphabet[alphabet.find(ct[last]) | 1];
  std::string unpadded = ct.substr(0, ct.find('='));
  std::string url_safe = ct;
  std::ranges::replace(url_safe, '+', '-');
  std::ranges::replace(url_safe, '/', '_');
  std::string with_space = ct;
  // Placed between two groups of four, where a decoder that skips white space would not notice it.
  with_space.insert(4, " ");
  // The last text has a proper length of four but no character of the alphabet.
  for (const auto& bad : {spare, unpadded, with_space, std::string("!!!!")}) {
    Json s = good;
    s["ct"] = bad;
    auto opened = lan_seal::open_chunk(s, kKey, header());
    ASSERT_FALSE(opened) << bad.substr(0, 12);
    EXPECT_EQ(opened.error().kind, Kind::authentication);
  }
  // With no + or / in this ciphertext the URL form is the canonical text itself, which rightly
  // opens.
  if (url_safe != ct) {
    Json s = good;
    s["ct"] = url_safe;
    EXPECT_EQ(lan_seal::open_chunk(s, kKey, header()).error().kind, Kind::authentication);
  }
}

TEST(LanChunk, a_chunk_opens_only_under_its_own_header_and_key) {
  const Json sealed = sealed_of(entries(2));
  ASSERT_TRUE(lan_seal::open_chunk(sealed, kKey, header()));
  using Edit = std::function<void(ChunkHeader&)>;
  // Changes each of the header's six fields in turn, one per case, so a field left out of the seal
  // would show up as a chunk that still opens.
  const std::pair<const char*, Edit> cases[] = {
      {"the other direction", [](ChunkHeader& h) { h.direction = "pull"; }},
      {"position 1", [](ChunkHeader& h) { h.position = 1; }},
      {"another chunk id", [](ChunkHeader& h) { h.chunk_id = fx::sha_hex("other chunk"); }},
      {"another device", [](ChunkHeader& h) { h.device_id = fx::sha_hex("other device"); }},
      {"another certificate", [](ChunkHeader& h) { h.cert_id = fx::sha_hex("other cert"); }},
      {"another store", [](ChunkHeader& h) { h.store_id = fx::sha_hex("other store"); }},
  };
  for (const auto& [name, edit] : cases) {
    ChunkHeader h = header();
    edit(h);
    auto opened = lan_seal::open_chunk(sealed, kKey, h);
    ASSERT_FALSE(opened) << name;
    // A wrong header gives the same kind as a wrong key, so the caller is not told which of the
    // two it was.
    EXPECT_EQ(opened.error().kind, Kind::authentication) << name;
  }
  // Other key bytes under the same version 5, so the version check passes and the opening itself
  // has to fail.
  auto other_key = lan_seal::open_chunk(sealed, fx::data_key(0x4f, 5), header());
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error().kind, Kind::authentication);
}

TEST(LanChunk, the_opened_text_must_be_an_array_of_log_entries) {
  // Each of these characters takes two UTF-16 units, so 16 of them make 32, the most a kind may
  // have, and a 17th makes 34. Counted as characters, 17 would pass; counted as bytes, even 16 (64
  // bytes) would not.
  const std::string astral16 = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "😀";
    return s;
  }();
  Json seven_keys = entry(1);
  seven_keys["extra"] = 1;
  // Put together as text because seal_chunk refuses 51 entries. On opening, the same count is
  // malformed with entries, not too_large with chunk-size as on sealing.
  std::string fifty_one = "[";
  for (int i = 0; i < 51; ++i) fifty_one += (i ? "," : "") + entry(i).dump();
  fifty_one += "]";
  struct Case {
    const char* name;
    std::string plain;
    std::optional<ChunkError> error;  // nothing: opens
  };
  // Text that does not parse is reported as plain, and parsed text with wrong contents as entries.
  // Length comes before both: 65,537 brackets are no JSON, yet the answer is chunk-bytes, so text
  // over the limit is never parsed.
  const Case cases[] = {
      {"an object", entry(1).dump(), ChunkError{Kind::malformed, "entries"}},
      {"an entry with a seventh key", "[" + seven_keys.dump() + "]", ChunkError{Kind::malformed, "entries"}},
      {"a kind of 17 astral characters", "[" + entry(1, astral16 + "😀").dump() + "]",
       ChunkError{Kind::malformed, "entries"}},
      {"a kind of 16 astral characters", "[" + entry(1, astral16).dump() + "]", std::nullopt},
      {"51 entries", fifty_one, ChunkError{Kind::malformed, "entries"}},
      {"not JSON", "[{", ChunkError{Kind::malformed, "plain"}},
      {"not UTF-8", "[\"\xff\"]", ChunkError{Kind::malformed, "plain"}},
      {"a key named twice", R"([{"id":"0123456789abcdef","id":"0123456789abcdef"}])",
       ChunkError{Kind::malformed, "plain"}},
      {"65,537 bytes", "[" + std::string(65535, ' ') + "]", ChunkError{Kind::too_large, "chunk-bytes"}},
      {"65,537 bytes of no JSON", std::string(65537, '['), ChunkError{Kind::too_large, "chunk-bytes"}},
  };
  for (const auto& c : cases) {
    auto opened = lan_seal::open_chunk(seal_plain(c.plain), kKey, header());
    if (!c.error) {
      EXPECT_TRUE(opened) << c.name;
      // A case that opens has no error to compare with, and reading c.error further down would be
      // invalid.
      continue;
    }
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), *c.error) << c.name;
  }
}

TEST(LanChunk, a_log_entry_has_exactly_its_six_fields_in_range) {
  using Edit = std::function<void(Json&)>;
  // 32 UTF-16 units but 96 bytes in UTF-8, so this kind passes only if its length is not counted
  // in bytes.
  const std::string korean32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "가";
    return s;
  }();
  struct Case {
    const char* name;
    Edit edit;
    bool ok;
  };
  // The limits are tried from both sides: ids of 16 and 64 characters pass while 15 and 65 fail,
  // and seq may reach 2^53 - 1 but not 2^53. A data of null counts as present, whereas a missing
  // data does not.
  const std::vector<Case> cases = {
      {"as made", [](Json&) {}, true},
      {"id of 15 characters", [](Json& e) { e["id"] = std::string(15, 'a'); }, false},
      {"id of 16 characters", [](Json& e) { e["id"] = std::string(16, 'a'); }, true},
      {"id of 64 characters", [](Json& e) { e["id"] = std::string(64, 'a'); }, true},
      {"id of 65 characters", [](Json& e) { e["id"] = std::string(65, 'a'); }, false},
      {"id in capitals", [](Json& e) { e["id"] = std::string(16, 'A'); }, false},
      {"origin of 15 characters", [](Json& e) { e["origin"] = std::string(15, 'b'); }, false},
      {"seq -1", [](Json& e) { e["seq"] = -1; }, false},
      {"seq 2^53 - 1", [](Json& e) { e["seq"] = 9007199254740991ULL; }, true},
      {"seq 2^53", [](Json& e) { e["seq"] = 9007199254740992ULL; }, false},
      {"seq 1.0", [](Json& e) { e["seq"] = 1.0; }, false},
      {"ts a string", [](Json& e) { e["ts"] = "1"; }, false},
      {"kind empty", [](Json& e) { e["kind"] = ""; }, false},
      {"kind of 32 characters", [](Json& e) { e["kind"] = std::string(32, 'k'); }, true},
      {"kind of 33 characters", [](Json& e) { e["kind"] = std::string(33, 'k'); }, false},
      {"kind of 32 Korean syllables", [&](Json& e) { e["kind"] = korean32; }, true},
      {"no data", [](Json& e) { e.erase("data"); }, false},
      {"data null", [](Json& e) { e["data"] = nullptr; }, true},
  };
  for (const auto& c : cases) {
    // A fresh sound entry for each case, so a refusal can come only from that case's own edit.
    Json e = entry(1);
    c.edit(e);
    EXPECT_EQ(lan_seal::is_log_entry(e), c.ok) << c.name;
  }
}

}  // namespace lan_seal_test
