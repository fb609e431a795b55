// The locked products' commands as the pages call them: the key store, moving
// it between two app folders as a locked file, ranged reads of an IPFS object
// from the real daemon, and a paid transaction looked up on the stand-in node.
#include "backup/lockkeys.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/upload.h"
#include "backup/lockbox.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "shell/save_grant.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"

namespace lockkeys_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The sentences as the owner reads them.
constexpr const char* kBadShape = "열쇠 모양이 맞지 않아요.";
constexpr const char* kOtherKey = "이 상품에는 이미 다른 열쇠가 있어요. 바꾸지 않았어요.";
constexpr const char* kNoKey = "이 상품의 열쇠가 이 컴퓨터에 없어요. 열쇠 파일을 가져오거나 판매자에게 다시 받아 주세요.";
constexpr const char* kNotKeyFile = "상품 열쇠 파일이 아니에요.";
constexpr const char* kBadRange = "읽을 범위가 올바르지 않아요.";

const std::string kIdA = "0123456789abcdef0123456789abcdef";
const std::string kIdB = "fedcba9876543210fedcba9876543210";
const std::string kPub = "8f40c5adb68f25624ae5b214ea767a6ec94d829d3d7b5e1ad1ba6f3e2138285f";

// A 32-byte secret in Base64, every byte `fill`.
std::string secret_of(unsigned char fill) {
  // 32 bytes encode to 44 characters ending in one "=", which the malformed cases below cut and
  // alter by position.
  return cert_assets::b64_encode(std::string(32, static_cast<char>(fill)));
}

// Built on first use and shared by every test here. The commands therefore can't be tied to one
// app folder: KeyMove switches folders between calls and goes on using this same table.
lib::Table& table() {
  static lib::Table t = [] {
    lib::Table made;
    lockkeys::register_commands(made);
    return made;
  }();
  return t;
}

lib::Answer call(const std::string& name, Json args) {
  return testing_support::command(table(), name, std::move(args));
}

// A success becomes a text that matches none of the expected sentences, so a comparison fails
// showing the answer and error() is not called on an answer that has none.
std::string error_of(const lib::Answer& a) {
  return a ? "(went through: " + a->dump() + ")" : a.error();
}

// Leaves the asset member out altogether when none is given. The check is an EXPECT because the
// fatal ASSERT form can't be used in a function that returns a value; after a failure callers get
// a null Json, whose members compare unequal to what they expect.
Json put(const std::string& id, const std::string& secret, Json asset = nullptr) {
  Json args = {{"id", id}, {"secret", secret}};
  if (!asset.is_null()) args["asset"] = asset;
  const auto r = call("lock_secret_put", args);
  EXPECT_TRUE(r) << r.error();
  return r.value_or(Json());
}

// The order of the members matters: the app path is built from root, and home is built from app.
// Destruction runs the other way, so the guard on the variable goes before the folder it names is
// removed.
class KeyStore : public ::testing::Test {
 protected:
  fs::path store() const { return app / "product-keys.json"; }
  TempDir root;
  fs::path app = root / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
};

TEST_F(KeyStore, a_put_key_reads_back_and_the_same_pair_again_changes_nothing) {
  EXPECT_EQ(put(kIdA, secret_of(7), "SW.D.SONG"), (Json{{"id", kIdA}, {"new", true}}));
  EXPECT_EQ(mode_of(store()), 0600u);
  const auto got = call("lock_secret_get", {{"id", kIdA}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Json{{"id", kIdA}, {"secret", secret_of(7)}, {"asset", "SW.D.SONG"}}));

  // The whole text is compared, so even a change of layout or order made by the repeated put would
  // show.
  const std::string before = read_file(store());
  EXPECT_EQ(put(kIdA, secret_of(7), "SW.D.SONG"), (Json{{"id", kIdA}, {"new", false}}));
  EXPECT_EQ(read_file(store()), before);
  // An id in capitals is the same id.
  std::string upper = kIdA;
  // toupper is undefined for a negative char, hence the step through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // This put names no asset while the stored key has one, and it still counts as the same pair.
  // The answer carries the id in its lower-case form.
  EXPECT_EQ(put(upper, secret_of(7)), (Json{{"id", kIdA}, {"new", false}}));
}

TEST_F(KeyStore, a_different_secret_under_a_known_id_is_refused_and_the_first_stays) {
  put(kPub, secret_of(1));
  // Called directly and not through put(), which would report the expected refusal as a test
  // failure.
  const auto again = call("lock_secret_put", {{"id", kPub}, {"secret", secret_of(2)}});
  EXPECT_EQ(error_of(again), kOtherKey);
  const auto got = call("lock_secret_get", {{"id", kPub}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["secret"], secret_of(1));
  EXPECT_TRUE((*got)["asset"].is_null());
}

TEST_F(KeyStore, an_asset_name_is_filled_in_later_but_never_changed) {
  put(kIdA, secret_of(3));
  EXPECT_EQ(put(kIdA, secret_of(3), "SW.B.NOVEL")["new"], false);
  EXPECT_EQ(call("lock_secret_get", {{"id", kIdA}}).value_or(Json())["asset"], "SW.B.NOVEL");
  // put() itself expects success, so a different asset name under the same secret is accepted
  // without an error and then ignored: the name stored first stays.
  put(kIdA, secret_of(3), "SW.B.OTHER");
  EXPECT_EQ(call("lock_secret_get", {{"id", kIdA}}).value_or(Json())["asset"], "SW.B.NOVEL");
}

TEST_F(KeyStore, malformed_ids_and_secrets_are_refused_before_the_store_is_touched) {
  // Encodings of 31, 32 and 33 bytes are all 44 characters long, differing only in padding (two,
  // one and no "="). The length of the text alone can't reject these two; the decoded size has to
  // be right.
  const std::string short_secret = cert_assets::b64_encode(std::string(31, 'x'));
  const std::string long_secret = cert_assets::b64_encode(std::string(33, 'x'));
  // For the leftover-bits case: 32 bytes end in a group of two bytes, whose third character
  // carries four data bits and two unused ones. secret_of(1) ends in "AQE=", where E is 000100 and
  // the unused bits are 00. B is 000001, so they become 01. A lenient decoder would still give 32
  // bytes, and two texts could then stand for one secret.
  struct Case {
    std::string id;
    std::string secret;
  } cases[] = {
      {kIdA.substr(1), secret_of(1)},          // 31 hex
      {kIdA + "0", secret_of(1)},              // 33 hex
      {kPub.substr(0, 63) + "g", secret_of(1)}, // not hex
      {"", secret_of(1)},
      {kIdA, short_secret},
      {kIdA, long_secret},
      {kIdA, secret_of(1).substr(0, 43)},      // no padding
      {kIdA, "!" + secret_of(1).substr(1)},    // not Base64
      {kIdA, secret_of(1).substr(0, 42) + "B="},  // leftover bits set: not the canonical text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call("lock_secret_put", {{"id", c.id}, {"secret", c.secret}})), kBadShape)
        << c.id << " " << c.secret;
  }
  // Checked once after all the puts, so a single refused case that created the store would fail
  // here.
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_EQ(error_of(call("lock_secret_get", {{"id", "xyz"}})), kBadShape);
}

// The same sentence covers two states: no store file at all, and a store that lacks this id.
TEST_F(KeyStore, an_unknown_id_says_where_to_get_the_key) {
  EXPECT_EQ(error_of(call("lock_secret_get", {{"id", kIdB}})), kNoKey);
  put(kIdA, secret_of(1));
  EXPECT_EQ(error_of(call("lock_secret_get", {{"id", kIdB}})), kNoKey);
}

TEST_F(KeyStore, a_damaged_store_is_never_written_over) {
  // The format and version are right and only the entry is wrong, a number in place of an object.
  // The put below is for a different id, so it is refused only if the entries already held are
  // checked too.
  write_file(store(), "{\"format\": \"sw-product-keys\", \"version\": 1, \"keys\": {\"" + kIdA + "\": 5}}");
  const std::string before = read_file(store());
  const auto r = call("lock_secret_put", {{"id", kIdB}, {"secret", secret_of(4)}});
  EXPECT_FALSE(r);
  EXPECT_EQ(read_file(store()), before);
}

// ---------------------------------------------------------------------------
// Moving the store to another computer.

class KeyMove : public ::testing::Test {
 protected:
  // Stands for sitting down at another computer: every later command works on this folder. A test
  // must call it before its first command, because here_ starts empty, and may call it again to go
  // back to an earlier folder.
  void in(const fs::path& folder) {
    here_.reset();
    here_.emplace("ZULTO_VEZAV_HOME", folder.string());
  }
  // As the page does: the save dialog's choice, then the export there.
  lib::Answer export_to(const fs::path& file) {
    // The grant is remembered anew for each export because one grant serves one export. Tests of a
    // missing grant have to call lock_key_export directly.
    save_grant::remember("main", file.string());
    return call("lock_key_export", {{"path", file.string()}});
  }
  // With mode "key" the secret is the paper form of the backup key that locked the file; with
  // "pass" it is the pass phrase. Neither is a product's secret.
  lib::Answer import_from(const fs::path& file, const std::string& mode, const std::string& secret) {
    return call("lock_key_import", {{"path", file.string()}, {"mode", mode}, {"secret", secret}});
  }
  // A refused lookup gives a null Json, so a comparison on it fails in the ordinary way without
  // reading an answer that isn't there.
  Json get(const std::string& id) { return call("lock_secret_get", {{"id", id}}).value_or(Json()); }

  // root comes first since the three paths are built from it; here_ comes last so that it is
  // destroyed before the folder is removed.
  TempDir root;
  fs::path first = root / "first";
  fs::path second = root / "second";
  fs::path usb = root / "usb";
  std::optional<EnvGuard> here_;
};

TEST_F(KeyMove, keys_move_between_two_app_folders_and_a_known_id_keeps_its_own_secret) {
  fs::create_directories(usb);
  in(first);
  put(kIdA, secret_of(1), "SW.D.ONE");
  put(kIdB, secret_of(2));
  put(kPub, secret_of(3));
  // Taken while the first folder is current, as key_get_or_make works on the current app folder.
  // The import into the second folder needs this key and not that folder's own.
  const std::string paper = lockbox::to_paper(*lockbox::key_get_or_make());
  const auto out = export_to(usb / "keys.swkeys");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (Json{{"path", (usb / "keys.swkeys").string()}, {"count", 3}}));
  EXPECT_EQ(mode_of(usb / "keys.swkeys"), 0600u);
  // Locked: no secret shows in the file, and nothing else is left beside it.
  const std::string bytes = read_file(usb / "keys.swkeys");
  EXPECT_EQ(bytes.substr(0, 8), "ZTRLOCK1");
  EXPECT_EQ(bytes.find(secret_of(1)), std::string::npos);
  // Exactly one entry: a temporary or unlocked copy left on the drive would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(usb), fs::directory_iterator()), 1);
  // A list of the names allowed, so any unexpected leftover fails, whatever it is called. It is
  // run on the exporting folder and again on the importing one.
  const auto only_the_store = [](const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
      const auto name = e.path().filename();
      EXPECT_TRUE(name == "product-keys.json" || name == "product-keys.json.lock" || name == "cloud-backup.key")
          << e.path();
    }
  };
  only_the_store(first);

  in(second);
  put(kIdB, secret_of(2));   // the same pair
  put(kPub, secret_of(9));   // another secret under a known id
  const auto got = import_from(usb / "keys.swkeys", "key", paper);
  ASSERT_TRUE(got) << got.error();
  // The file holds three keys. kIdA is missing here, so added is 1; kIdB has the same secret, so
  // same is 1; kPub has secret 3 in the file and 9 here, so it is listed as a conflict and 9
  // stays. A conflict doesn't fail the import or hold back the other keys. On the second import
  // below kIdA has become known, which makes same 2.
  EXPECT_EQ(*got, (Json{{"added", 1}, {"same", 1}, {"conflicts", Json::array({kPub})}}));
  EXPECT_EQ(get(kIdA), (Json{{"id", kIdA}, {"secret", secret_of(1)}, {"asset", "SW.D.ONE"}}));
  EXPECT_EQ(get(kPub)["secret"], secret_of(9));
  // Nothing of the opening is left in the app folder.
  only_the_store(second);

  // Importing again adds nothing.
  EXPECT_EQ(import_from(usb / "keys.swkeys", "key", paper).value_or(Json()),
            (Json{{"added", 0}, {"same", 2}, {"conflicts", Json::array({kPub})}}));
}

TEST_F(KeyMove, the_backup_pass_phrase_opens_the_file_and_a_second_export_keeps_the_first) {
  fs::create_directories(usb);
  in(first);
  const std::string pass = "상품 열쇠 옮기는 암호";
  auto key = lockbox::key_get_or_make();
  ASSERT_TRUE(key);
  auto envelope = lockbox::wrap_key(*key, pass);
  ASSERT_TRUE(envelope) << envelope.error();
  // Stored before the export. The second folder never gets this envelope by itself, so the pass
  // phrase can open the file there only if the export carries what it needs.
  ASSERT_TRUE(lockbox::pass_store(*envelope));
  put(kIdA, secret_of(5));
  ASSERT_TRUE(export_to(usb / "keys.swkeys"));
  put(kIdB, secret_of(6));
  const auto again = export_to(usb / "keys.swkeys");
  ASSERT_TRUE(again) << again.error();
  // The second export holds both keys under the chosen name, while the earlier file is moved aside
  // with "-previous" put before its extension.
  EXPECT_EQ((*again)["count"], 2);
  EXPECT_TRUE(fs::exists(usb / "keys-previous.swkeys"));

  in(second);
  // A wrong pass phrase is only refused; the right one still opens the same file straight
  // afterwards.
  EXPECT_EQ(error_of(import_from(usb / "keys.swkeys", "pass", "not the pass phrase")), lockbox::kWrongPass);
  const auto got = import_from(usb / "keys.swkeys", "pass", pass);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["added"], 2);
  EXPECT_EQ(get(kIdB)["secret"], secret_of(6));
}

TEST_F(KeyMove, files_that_are_not_key_files_are_refused_and_change_nothing) {
  fs::create_directories(usb);
  in(first);
  auto key = lockbox::key_get_or_make();
  ASSERT_TRUE(key);
  const std::string paper = lockbox::to_paper(*key);
  put(kIdA, secret_of(1));
  const std::string before = read_file(first / "product-keys.json");
  // A file this program locked that holds something else.
  write_file(root / "plain.txt", "{\"format\": \"sw-product-keys\", \"version\": 2, \"keys\": {}}");
  // Locked with the right key, so unlocking succeeds and the refusal has to come from the check of
  // the contents, here version 2 in place of 1.
  ASSERT_TRUE(lockbox::lock_file(root / "plain.txt", usb / "other.locked", *key));
  EXPECT_EQ(error_of(import_from(usb / "other.locked", "key", paper)), kNotKeyFile);
  // A file no one locked, a folder, a missing file, a bad mode.
  write_file(usb / "loose.json", before);
  // The text is a valid store, yet it is refused for not being locked: an import doesn't fall back
  // to reading plain text.
  EXPECT_EQ(error_of(import_from(usb / "loose.json", "key", paper)), lockbox::kNotLocked);
  EXPECT_EQ(error_of(import_from(usb, "key", paper)), kNotKeyFile);
  EXPECT_EQ(error_of(import_from(usb / "missing", "key", paper)), kNotKeyFile);
  EXPECT_EQ(error_of(import_from(usb / "other.locked", "sheet", paper)), "여는 방법이 올바르지 않아요.");
  // Another computer's key.
  ASSERT_TRUE(export_to(usb / "keys.swkeys"));
  in(second);
  // The second folder makes its own backup key here, which differs from the one that locked the
  // file.
  EXPECT_EQ(error_of(import_from(usb / "keys.swkeys", "key", lockbox::to_paper(*lockbox::key_get_or_make()))),
            lockbox::kWrongKey);
  // A failed import must not leave even an empty store behind.
  EXPECT_FALSE(fs::exists(second / "product-keys.json"));
  in(first);
  EXPECT_EQ(read_file(first / "product-keys.json"), before);
}

TEST_F(KeyMove, an_export_goes_only_to_a_whole_path_the_save_dialog_gave) {
  fs::create_directories(usb);
  in(first);
  put(kIdA, secret_of(1));
  // export_to has remembered a grant for this very path, so the refusal comes from the path being
  // relative and not from a missing grant.
  const auto relative = export_to("keys.swkeys");
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().starts_with("파일을 쓰지 못했습니다: ")) << relative.error();
  // A path the owner did not choose, and a choice used once already.
  save_grant::remember("main", (usb / "chosen.swkeys").string());
  // A grant covers the exact file chosen, not other names in the same folder.
  EXPECT_FALSE(call("lock_key_export", {{"path", (usb / "other.swkeys").string()}}));
  ASSERT_TRUE(export_to(usb / "chosen.swkeys"));
  // The file exists by now and the grant is spent. The last check below shows that the refused
  // export did not move the existing file aside either.
  EXPECT_FALSE(call("lock_key_export", {{"path", (usb / "chosen.swkeys").string()}}));
  EXPECT_FALSE(fs::exists(usb / "other.swkeys"));
  EXPECT_FALSE(fs::exists(usb / "chosen-previous.swkeys"));
}

// A store's text with `count` keys, ids counted up from `first`, every secret
// `fill`.
std::string store_of(std::size_t first, std::size_t count, unsigned char fill) {
  std::string out = "{\"format\": \"sw-product-keys\", \"version\": 1, \"keys\": {";
  // 32 hex digits and the closing zero byte. Ids are padded with zeros, so number 1 becomes 31
  // zeros and a "1"; the tests look keys up by that form.
  char id[33];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(id, sizeof id, "%032zx", first + i);
    if (i > 0) out += ", ";
    out += "\"" + std::string(id) + "\": {\"secret\": \"" + secret_of(fill) + "\", \"asset\": null}";
  }
  return out + "}}";
}

TEST_F(KeyMove, a_key_file_nested_a_hundred_thousand_deep_is_refused_and_changes_nothing) {
  fs::create_directories(usb);
  in(first);
  auto key = lockbox::key_get_or_make();
  ASSERT_TRUE(key);
  const std::string paper = lockbox::to_paper(*key);
  put(kIdA, secret_of(1));
  const std::string before = read_file(first / "product-keys.json");
  // Deep enough that a parser calling itself once per level could run out of stack and end the
  // whole program where an error was due.
  constexpr std::size_t kDeep = 100'000;
  // Leaves two objects open, the outer one and "keys", which the "}}" at the end of the second
  // case closes. That text is well-formed JSON with the right format and version, so its depth
  // shows only inside an entry.
  const std::string entry_head = "{\"format\": \"sw-product-keys\", \"version\": 1, \"keys\": {\"" + kIdB + "\": ";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"arrays", std::string(kDeep, '[') + std::string(kDeep, ']')},
      {"objects under an entry", entry_head + [&] {
         std::string deep;
         for (std::size_t i = 0; i < kDeep; ++i) deep += "{\"a\":";
         return deep + "1" + std::string(kDeep, '}');
       }() + "}}"},
  };
  for (const auto& c : cases) {
    write_file(root / "deep.json", c.text);
    ASSERT_TRUE(lockbox::lock_file(root / "deep.json", usb / "deep.swkeys", *key)) << c.what;
    EXPECT_EQ(error_of(import_from(usb / "deep.swkeys", "key", paper)), kNotKeyFile) << c.what;
    EXPECT_EQ(read_file(first / "product-keys.json"), before) << c.what;
    // The store file itself, damaged so, is read as damaged and never written over.
    write_file(first / "product-keys.json", c.text);
    EXPECT_EQ(error_of(call("lock_secret_get", {{"id", kIdA}})), lockkeys::kStoreDamaged) << c.what;
    EXPECT_FALSE(call("lock_secret_put", {{"id", kIdB}, {"secret", secret_of(2)}})) << c.what;
    EXPECT_TRUE(read_file(first / "product-keys.json") == c.text) << c.what;
    // Puts the sound store back, so the next case starts from the state that `before` describes.
    write_file(first / "product-keys.json", before);
  }
}

TEST_F(KeyMove, a_store_holds_a_hundred_thousand_keys_and_refuses_more_whole) {
  constexpr const char* kTooMany =
      "상품 열쇠는 한 컴퓨터에 100,000개까지 둘 수 있어요. 그보다 많아지게 되어 아무것도 바꾸지 않았어요.";
  fs::create_directories(usb);
  // Two keys to move, one of them new to the full store below.
  in(second);
  put(kIdA, secret_of(1));
  put(kIdB, secret_of(2));
  const std::string paper = lockbox::to_paper(*lockbox::key_get_or_make());
  // Locked with the second folder's key, which is why `paper` was taken there and is used for the
  // imports into the first.
  ASSERT_TRUE(export_to(usb / "two.swkeys"));

  in(first);
  // No command has run in this folder yet, so it may not exist when the store is written straight
  // into it.
  fs::create_directories(first);
  // Ids 1 to 99,999, none of which equals kIdA or kIdB. The import would bring 99,999 + 2 =
  // 100,001 keys, one over the limit, and is refused whole even though one of the two would fit.
  write_file(first / "product-keys.json", store_of(1, 99'999, 9));
  const std::string full = read_file(first / "product-keys.json");
  // 99,999 and two more is one too many: nothing of the file goes in.
  EXPECT_EQ(error_of(import_from(usb / "two.swkeys", "key", paper)), kTooMany);
  // Compared whole, not printed: the store is 11 MB.
  EXPECT_TRUE(read_file(first / "product-keys.json") == full) << "the store changed";
  // One more fits; the last key and one of the first still read back.
  EXPECT_EQ(put(kIdA, secret_of(1))["new"], true);
  EXPECT_EQ(call("lock_secret_get", {{"id", kIdA}}).value_or(Json())["secret"], secret_of(1));
  EXPECT_EQ(call("lock_secret_get", {{"id", std::string(31, '0') + "1"}}).value_or(Json())["secret"],
            secret_of(9));
  // The store now holds exactly 100,000 keys, so a new id is refused while a put for a held one
  // still goes through.
  EXPECT_EQ(error_of(call("lock_secret_put", {{"id", kIdB}, {"secret", secret_of(2)}})), kTooMany);
  // A key already held is still no new key.
  EXPECT_EQ(put(kIdA, secret_of(1), "SW.D.ONE")["new"], false);
  // The import now adds nothing new but kIdB, which does not fit either.
  EXPECT_EQ(error_of(import_from(usb / "two.swkeys", "key", paper)), kTooMany);
  EXPECT_EQ(error_of(call("lock_secret_get", {{"id", kIdB}})), kNoKey);

  // A key file holding more than a store may is not opened at all.
  in(second);
  // The second store has only two keys, so it is the file's own 100,001 that goes over the limit.
  write_file(root / "many.json", store_of(1, 100'001, 3));
  ASSERT_TRUE(lockbox::lock_file(root / "many.json", usb / "many.swkeys", *lockbox::key_get_or_make()));
  EXPECT_EQ(error_of(import_from(usb / "many.swkeys", "key", paper)), kTooMany);
  EXPECT_FALSE(call("lock_secret_get", {{"id", std::string(31, '0') + "1"}}));
}

// ---------------------------------------------------------------------------
// Ranged reads from the real daemon.

TEST(AtomsText, node_amounts_become_whole_atoms) {
  // One unit is 100,000,000 atoms, so "1.50000000" gives "150000000". The 19-digit result is
  // beyond what a double holds exactly and would come out wrong if it passed through one. A ninth
  // decimal is refused, not rounded, and a point needs digits on both sides.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"1.50000000", "150000000"}, {"0.00000001", "1"}, {"3", "300000000"}, {"0", "0"},
      {"0.00000000", "0"},         {"21000000000.12345678", "2100000000012345678"},
      {"1.123456789", std::nullopt}, {"-1", std::nullopt}, {"1.", std::nullopt}, {".5", std::nullopt},
      {"1e8", std::nullopt},        {"", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(lockkeys::atoms_text(text), want) << text;
}

class CidRangeIntegration : public ipfs_testing::SharedDaemonTest {
 protected:
  static constexpr std::size_t kChunk = 65'576;
  // Three whole sealed chunks and a short last one.
  static const std::string& content() {
    static const std::string bytes = [] {
      // The fixed seed gives the same bytes on every run, and the function-local static keeps one
      // copy, so the upload and the comparisons use identical content.
      std::mt19937 gen(55);
      std::string out(3 * kChunk + 1000, '\0');
      for (char& c : out) c = static_cast<char>(gen() & 0xff);
      return out;
    }();
    return bytes;
  }
  // Uploads content() to the daemon and returns the hash on the last line of its answer, or an
  // empty string if nothing could be read from it. Callers should check for empty before using it
  // as an address.
  std::string add() {
    upload::Form form;
    form.push_back(upload::FormPart{"file", "song.mp3", content(), ""});
    const auto answer = rt::block(upload::post_multipart(std::move(form), "pin=true&cid-version=0"));
    EXPECT_TRUE(answer) << answer.error();
    const auto lines = upload::parse_added(answer.value_or(""));
    if (lines.empty()) return "";
    return lines.back().hash;
  }
  // offset and length are Json so that the refusal test can also send text, fractions and null.
  lib::Answer range(const std::string& cid, Json offset, Json length) {
    return call("lock_cid_range", {{"cid", cid}, {"offset", offset}, {"length", length}});
  }
};

TEST_F(CidRangeIntegration, reads_the_first_a_middle_and_the_last_partial_chunk_and_knows_the_end) {
  const std::string cid = add();
  ASSERT_FALSE(cid.empty());
  // 3 * 65,576 + 1,000 = 197,728 bytes. A read at 196,728 asks for 65,576 and gets the 1,000 that
  // remain. A read at 131,152 for 66,576 gets all it asked for and still reports eof, because eof
  // means the range reached the end, not that it came back short. Starting at or past the end is
  // an empty answer, not an error.
  const std::uint64_t size = content().size();
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t got;
    bool eof;
  } cases[] = {
      {0, kChunk, kChunk, false},                      // the first chunk
      {kChunk, kChunk, kChunk, false},                 // a middle one
      {3 * kChunk, kChunk, 1000, true},                // the last, partial
      {2 * kChunk, kChunk + 1000, kChunk + 1000, true},  // ends exactly at the end
      {size - 1, 1, 1, true},
      {size, kChunk, 0, true},                         // at the end
      {size + 10, kChunk, 0, true},                    // past it
  };
  for (const auto& c : cases) {
    const auto r = range(cid, c.offset, c.length);
    ASSERT_TRUE(r) << c.offset << ": " << r.error();
    EXPECT_EQ((*r)["offset"], c.offset);
    EXPECT_EQ((*r)["length"], c.got) << c.offset;
    EXPECT_EQ((*r)["eof"], c.eof) << c.offset;
    const auto data = cert_assets::b64_decode((*r)["data"].get<std::string>());
    ASSERT_TRUE(data);
    // substr throws when the start lies past the end, as in the size + 10 case, so the expected
    // text is chosen here first.
    const std::string want = c.offset < size ? content().substr(c.offset, c.got) : std::string();
    EXPECT_TRUE(*data == want) << c.offset;
  }
}

TEST_F(CidRangeIntegration, ranges_outside_one_byte_to_four_mebibytes_are_refused_without_asking) {
  const std::vector<std::pair<Json, Json>> cases = {
      {0, 0}, {0, (4 << 20) + 1}, {-1, 10}, {"0", 10}, {0, 1.5}, {0, -5}, {0, nullptr}};
  // The address is well-formed, so only the range can be at fault. The upper bound is 4 << 20 =
  // 4,194,304 bytes: one more is refused here, and exactly that many is accepted below.
  for (const auto& [offset, length] : cases)
    EXPECT_EQ(error_of(range("QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", offset, length)), kBadRange)
        << offset << " " << length;
  EXPECT_EQ(error_of(range("Qm/../../x", 0, 10)), "IPFS 주소가 올바르지 않아요.");
  // The largest range is read whole.
  const std::string cid = add();
  const auto r = range(cid, 0, 4 << 20);
  ASSERT_TRUE(r) << r.error();
  // The length reported is what was read, 197,728, not the 4,194,304 asked for.
  EXPECT_EQ((*r)["length"], content().size());
  EXPECT_EQ((*r)["eof"], true);
}

// ---------------------------------------------------------------------------
// A transaction looked up through the node gateway.

class TxInfoIntegration : public wallet_testing::WalletNode {
 protected:
  TxInfoIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}
};

TEST_F(TxInfoIntegration, a_paid_transaction_with_a_data_output_shows_its_outputs_memo_and_payer) {
  const std::string payer = new_address();
  pay(payer, 10);
  const std::string seller = wallet_testing::foreign_address();
  const std::string memo = "73772d6c6f636b2d7631";  // "sw-lock-v1"
  const Json outputs = {{seller, 1.25}, {"data", memo}};
  // Drafted without inputs; fundrawtransaction then picks coins to cover the payment and adds the
  // change output.
  const std::string draft = node_.rpc("createrawtransaction", Json::array({Json::array(), outputs}));
  const Json funded = node_.rpc("fundrawtransaction", Json::array({draft}));
  const Json signed_tx = node_.rpc("signrawtransaction", Json::array({funded["hex"]}));
  ASSERT_EQ(signed_tx["complete"], true);
  const std::string txid = node_.rpc("sendrawtransaction", Json::array({signed_tx["hex"]}));
  // The first block takes the transaction in and the second goes on top, which gives the 2
  // confirmations expected below.
  node_.rpc("standin_mine", Json::array({2}));

  const auto info = call("lock_tx_info", {{"txid", txid}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["txid"], txid);
  EXPECT_EQ((*info)["confirmations"], 2);
  EXPECT_TRUE((*info)["time"].is_number_integer());
  EXPECT_EQ((*info)["memo_hex"], memo);
  EXPECT_EQ((*info)["from"], Json::array({payer}));
  bool paid = false;
  bool data = false;
  // Outputs are recognised by address and not by position, since funding may put the change
  // anywhere. The change matches neither branch and is covered only by the count at the end.
  for (const auto& o : (*info)["outputs"]) {
    if (o["address"] == seller) {
      paid = true;
      EXPECT_EQ(o["atoms"], "125000000");
      EXPECT_TRUE(o["asset"].is_null());
    }
    // A data output pays nobody, so its address is null and its amount is zero; its content is
    // reported in memo_hex.
    if (o["address"].is_null()) {
      data = true;
      EXPECT_EQ(o["atoms"], "0");
    }
  }
  EXPECT_TRUE(paid);
  EXPECT_TRUE(data);
  EXPECT_EQ((*info)["outputs"].size(), 3u);  // payment, record and change
}

TEST_F(TxInfoIntegration, a_malformed_or_unknown_txid_is_refused) {
  // Forgets the calls made so far, so the empty list below proves that the malformed id was
  // refused before the node was asked.
  clear_requests();
  EXPECT_EQ(error_of(call("lock_tx_info", {{"txid", "abc"}})), "거래 번호가 올바르지 않아요.");
  EXPECT_TRUE(calls().empty());
  // 64 hex digits have the right shape, so this one is refused for being unknown and not for how
  // it looks.
  EXPECT_FALSE(call("lock_tx_info", {{"txid", std::string(64, 'a')}}));
}

}  // namespace
}  // namespace lockkeys_test
