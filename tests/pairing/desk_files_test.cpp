#include "pairing/desk_files.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/file_calls.h"
#include "support/testing.h"

namespace desk_files_test {
namespace {

namespace fs = std::filesystem;
using namespace pairing;
using desk::PhoneRequest;
using desk::Status;
using testing_support::LoggingOps;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A fixed time in milliseconds, passed to the calls under test so that ages come out exact. One
// expected text spells out kNow - 20 as 1759999999980 and has to change along with it.
constexpr std::int64_t kNow = 1'760'000'000'000;
// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t kDay = 86'400'000;

// The calls of the files' reader and writers, for one test.
class UsingOps {
 public:
  // use_file_ops hands back the operations that were in force, which are kept for the destructor.
  // Declare this after the ops object: locals are destroyed in reverse order, so the old pointer
  // is back before ops goes away.
  explicit UsingOps(file_ops::Ops& ops) : before_(desk::use_file_ops(&ops)) {}
  ~UsingOps() { desk::use_file_ops(before_); }
  // A copy would restore the old operations a second time, possibly while another object still
  // relies on its own.
  UsingOps(const UsingOps&) = delete;
  UsingOps& operator=(const UsingOps&) = delete;

 private:
  // Borrowed, not owned.
  file_ops::Ops* before_;
};

// The signing key is the one part that varies, so two peers in a book can be told apart by it. The
// Korean name takes non-ASCII text through the files.
host::Peer sample_peer(std::string sign) {
  host::Peer peer;
  peer.sign = std::move(sign);
  peer.dh = std::string(64, 'b');
  peer.name = "사장님 폰";
  peer.fingerprint = "ABCD-EF01-23";
  peer.ch_key = std::string(64, 'c');
  peer.ch_room = std::string(64, 'd');
  peer.perms = proto::Perms{true, true, "phone", 100};
  peer.paired_at = kNow - 5000;
  peer.last_used = kNow - 10;
  peer.tx_seq = 7;
  peer.rx_last_seq = 12;
  peer.rx_seen = {{"m1", kNow - 20}, {"m2", kNow - 10}};
  return peer;
}

// By default a waiting request without an amount, which does not count toward the daily limit. The
// peer is 64 times 'a', the same phone that the spending tests ask about.
PhoneRequest sample_request(std::string id, std::int64_t received_at, Status status = Status::waiting,
                            proto::Decision mode = proto::Decision::desktop_confirm,
                            std::optional<std::uint64_t> amount = std::nullopt) {
  PhoneRequest request;
  request.id = std::move(id);
  request.peer = std::string(64, 'a');
  request.peer_name = "폰";
  request.t = "req.send";
  request.body = Json{{"to", "RAddr"}, {"amount_rvn", 1.5}};
  request.mode = mode;
  request.status = status;
  request.received_at = received_at;
  request.expires_at = received_at + kDay;
  request.amount_sats = amount;
  return request;
}

// A request that counts toward the daily limit under its defaults: automatic, with an amount, and
// done.
PhoneRequest auto_payment(std::string id, std::int64_t received_at, std::uint64_t sats,
                          Status status = Status::done) {
  return sample_request(std::move(id), received_at, status, proto::Decision::automatic, sats);
}

// ---- formats ----

TEST(PairingFiles, peers_file_is_compact_with_the_record_keys_in_file_order) {
  host::PeerBook book;
  book.peers.push_back(sample_peer(std::string(64, 'a')));
  const std::string text = desk::peers_text(book);
  const Json doc = Json::parse(text);
  ASSERT_EQ(testing_support::keys_in_order(doc), std::vector<std::string>{"peers"});
  // The order of the keys is part of the format, so the names are compared as a sequence and not
  // as a set.
  EXPECT_EQ(testing_support::keys_in_order(doc["peers"][0]),
            (std::vector<std::string>{"sign", "dh", "name", "fingerprint", "ch_key", "ch_room", "perms", "paired_at",
                                      "last_used", "tx_seq", "rx_last_seq", "rx_seen"}));
  EXPECT_EQ(testing_support::keys_in_order(doc["peers"][0]["perms"]),
            (std::vector<std::string>{"view", "request", "money", "daily_limit_rvn"}));
  EXPECT_EQ(doc["peers"][0]["rx_seen"], Json::parse(R"([["m1",1759999999980],["m2",1759999999990]])"));
  // Dumping the parsed document again gives the same bytes only if the file had no extra white
  // space and the same key order.
  EXPECT_EQ(text, doc.dump());
}

TEST(PairingFiles, requests_and_settings_files_are_compact_with_keys_in_file_order) {
  const std::string requests = desk::requests_text({sample_request("r1", kNow)});
  const Json list = Json::parse(requests);
  EXPECT_EQ(requests, list.dump());
  // This request has no amount, txid or note, yet the three keys are expected: the writer puts
  // them in even when they are empty.
  EXPECT_EQ(testing_support::keys_in_order(list[0]),
            (std::vector<std::string>{"id", "peer", "peer_name", "t", "body", "mode", "status", "received_at",
                                      "expires_at", "amount_sats", "txid", "note"}));
  EXPECT_EQ(list[0]["mode"], "desktop_confirm");
  EXPECT_EQ(list[0]["status"], "waiting");

  // Default settings are written out in full, with null for what is unset, although the reader
  // would also accept the keys being absent.
  EXPECT_EQ(desk::settings_text({}),
            R"({"public_backup":false,"extra_relays":[],"last_routes":null,"tz_offset_min":null})");
}

TEST(PairingFiles, every_status_and_mode_keeps_its_file_text) {
  // These words are stored in files on disk. Changing one would make lists already saved
  // unreadable, since an unknown status refuses the whole file.
  const std::vector<std::pair<Status, std::string>> statuses = {
      {Status::waiting, "waiting"}, {Status::waiting_unlock, "waiting_unlock"}, {Status::opened, "opened"},
      {Status::sending, "sending"}, {Status::done, "done"},                     {Status::failed, "failed"},
      {Status::unknown, "unknown"}, {Status::declined, "declined"},             {Status::expired, "expired"}};
  for (const auto& [status, text] : statuses) {
    EXPECT_EQ(desk::status_text(status), text);
    EXPECT_EQ(desk::status_from(text), status);
  }
  // The automatic mode is stored as "auto"; the reader refuses the word "automatic".
  for (const auto& [mode, text] : std::vector<std::pair<proto::Decision, std::string>>{
           {proto::Decision::automatic, "auto"},
           {proto::Decision::desktop_confirm, "desktop_confirm"},
           {proto::Decision::process, "process"}}) {
    auto request = sample_request("r", kNow, Status::waiting, mode);
    EXPECT_EQ(desk::request_value(request)["mode"], text);
    EXPECT_EQ(desk::decision_from(text), mode);
  }
}

TEST(PairingFiles, the_three_files_come_back_as_they_were_saved) {
  TempDir tmp;
  host::PeerBook book;
  book.peers.push_back(sample_peer(std::string(64, 'a')));
  book.peers.push_back(sample_peer(std::string(64, 'e')));
  // Neither request is sending, because loading would change that status and the texts would
  // differ.
  std::vector<PhoneRequest> requests = {sample_request("r1", kNow - 1000),
                                        auto_payment("r2", kNow - 500, 150'000'000)};
  requests[1].txid = std::string(64, 'f');
  requests[1].note = "send_failed";
  desk::Settings settings;
  settings.public_backup = true;
  settings.extra_relays = {"wss://relay.example"};
  settings.last_routes = Json{{"lan", nullptr}, {"relays", {"wss://relay.example"}}};
  settings.tz_offset_min = -300;

  ASSERT_TRUE(desk::save_peers(tmp.path(), book));
  ASSERT_TRUE(desk::save_requests(tmp.path(), requests));
  ASSERT_TRUE(desk::save_settings(tmp.path(), settings));
  const auto loaded = desk::load_files(tmp.path(), kNow);

  EXPECT_TRUE(loaded.reports.empty());
  // Comparing the written texts covers every key the writer puts out, without needing equality on
  // the types.
  EXPECT_EQ(desk::peers_text(loaded.peers), desk::peers_text(book));
  EXPECT_EQ(desk::requests_text(loaded.requests), desk::requests_text(requests));
  EXPECT_EQ(desk::settings_text(loaded.settings), desk::settings_text(settings));
}

TEST(PairingFiles, missing_files_start_empty_without_a_report) {
  TempDir tmp;
  // A missing file is the normal first start, unlike a damaged one: no report, and no hold on
  // payments.
  const auto loaded = desk::load_files(tmp.path(), kNow);
  EXPECT_TRUE(loaded.peers.peers.empty());
  EXPECT_TRUE(loaded.requests.empty());
  EXPECT_FALSE(loaded.settings.public_backup);
  EXPECT_TRUE(loaded.reports.empty());
  EXPECT_FALSE(desk::payment_hold(tmp.path(), kNow));
}

TEST(PairingFiles, a_request_saved_while_sending_loads_as_unknown) {
  TempDir tmp;
  // Stands for a desk that stopped in the middle of a send, with this status as the last thing on
  // disk.
  ASSERT_TRUE(desk::save_requests(tmp.path(), {auto_payment("r1", kNow, 5, Status::sending)}));
  const auto loaded = desk::load_files(tmp.path(), kNow);
  ASSERT_EQ(loaded.requests.size(), 1u);
  // Whether the payment went out cannot be told from the file. Unknown still counts toward the
  // daily limit, so a restart does not free the amount for spending again.
  EXPECT_EQ(loaded.requests[0].status, Status::unknown);
}

// ---- read rules ----

std::string peer_record(const std::string& drop = "", const std::string& extra = "") {
  // Gives a peers file with one record altered. With drop alone a key is missing; with drop and
  // extra its value is replaced; with extra alone a key is added, or doubled if the record already
  // has it.
  Json record = desk::peer_value(sample_peer(std::string(64, 'a')));
  if (!drop.empty()) record.erase(drop);
  std::string text = record.dump();
  // Inserts just before the closing brace: {"a":1} has 7 characters, so the text goes in at index
  // 6 and gives {"a":1,"b":2}. Working on raw text allows what a Json value could not hold, such
  // as a key twice or broken UTF-8.
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return R"({"peers":[)" + text + "]}";
}

// Same scheme as peer_record, but a requests file is a bare array with no key around it.
std::string request_record(const std::string& drop = "", const std::string& extra = "") {
  Json record = desk::request_value(sample_request("r1", kNow));
  if (!drop.empty()) record.erase(drop);
  std::string text = record.dump();
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return "[" + text + "]";
}

// One text and whether the reader should take it; what names the case when the check fails.
struct ReadCase {
  const char* what;
  std::string text;
  bool readable;
};

TEST(PairingFileReadRules, peers_file_is_read_whole_or_not_at_all) {
  std::vector<std::string> each_key = {"sign",      "dh",     "name",        "fingerprint", "ch_key",  "ch_room",
                                       "perms",     "paired_at", "last_used", "tx_seq",      "rx_last_seq", "rx_seen"};
  // No key of a peer is optional: losing any of the twelve refuses the whole file, not just that
  // record.
  for (const auto& key : each_key) {
    EXPECT_FALSE(desk::parse_peers(peer_record(key))) << "without " << key;
  }
  // The limits come in pairs: 9223372036854775807 is the largest signed 64-bit number and is
  // taken, one more is refused. Unknown keys are tolerated at both levels, while a repeated key is
  // refused at both, so no value is silently chosen over another.
  const std::vector<ReadCase> cases = {
      {"the saved form", peer_record(), true},
      {"an unknown key", peer_record("", R"("colour":"red")"), true},
      {"white space after the value", peer_record() + " \n\t", true},
      {"an empty book", R"({"peers":[]})", true},
      {"a key twice", peer_record("", R"("name":"again")"), false},
      {"anything after the value", peer_record() + "x", false},
      {"two values", peer_record() + peer_record(), false},
      {"no peers key", "{}", false},
      {"peers not an array", R"({"peers":{}})", false},
      {"a record not an object", R"({"peers":[1]})", false},
      {"a seen entry of three", peer_record("rx_seen", R"("rx_seen":[["m",1,2]])"), false},
      {"a seen entry of one", peer_record("rx_seen", R"("rx_seen":[["m"]])"), false},
      {"a seen time as text", peer_record("rx_seen", R"("rx_seen":[["m","1"]])"), false},
      {"a fractional counter", peer_record("tx_seq", R"("tx_seq":1.5)"), false},
      {"a counter past int64", peer_record("tx_seq", R"("tx_seq":9223372036854775808)"), false},
      {"the largest int64 counter", peer_record("tx_seq", R"("tx_seq":9223372036854775807)"), true},
      {"a negative time", peer_record("paired_at", R"("paired_at":-1)"), true},
      {"perms without money", peer_record("perms", R"("perms":{"view":true,"request":true,"daily_limit_rvn":1})"),
       false},
      {"perms with another money", peer_record("perms", R"("perms":{"view":true,"request":true,"money":"Phone","daily_limit_rvn":1})"),
       false},
      {"perms with a negative limit", peer_record("perms", R"("perms":{"view":true,"request":true,"money":"phone","daily_limit_rvn":-1})"),
       false},
      {"perms with a further key", peer_record("perms", R"("perms":{"view":true,"request":true,"money":"phone","daily_limit_rvn":1,"x":0})"),
       true},
      {"a key twice inside perms", peer_record("perms", R"("perms":{"view":true,"view":true,"request":true,"money":"phone","daily_limit_rvn":1})"),
       false},
      {"a name that is not UTF-8", peer_record("name", "\"name\":\"\xff\""), false},
      {"empty text", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(desk::parse_peers(c.text).has_value(), c.readable) << c.what;
}

TEST(PairingFileReadRules, an_upper_case_channel_key_still_loads) {
  auto book = desk::parse_peers(peer_record("ch_key", "\"ch_key\":\"" + std::string(64, 'C') + "\""));
  ASSERT_TRUE(book);
  // The key is kept as it stands, not turned into lower case.
  EXPECT_EQ(book->peers[0].ch_key, std::string(64, 'C'));
}

TEST(PairingFileReadRules, requests_file_is_read_whole_or_not_at_all) {
  // The nine required keys. The other three, amount_sats, txid and note, may be absent and have
  // their own test.
  for (const auto& key : {"id", "peer", "peer_name", "t", "body", "mode", "status", "received_at", "expires_at"}) {
    EXPECT_FALSE(desk::parse_requests(request_record(key))) << "without " << key;
  }
  // The body may be any JSON, null included, but its key must be there. An amount spans the
  // unsigned 64-bit range, up to 18446744073709551615, and a wrong type in an optional key refuses
  // the file just as in a required one.
  const std::vector<ReadCase> cases = {
      {"an empty list", "[]", true},
      {"a body of any JSON", request_record("body", R"("body":[1,"x",null])"), true},
      {"a null body", request_record("body", R"("body":null)"), true},
      {"an amount of 2^64-1", request_record("amount_sats", R"("amount_sats":18446744073709551615)"), true},
      {"a negative amount", request_record("amount_sats", R"("amount_sats":-1)"), false},
      {"a fractional amount", request_record("amount_sats", R"("amount_sats":1.5)"), false},
      {"an amount as text", request_record("amount_sats", R"("amount_sats":"1")"), false},
      {"a txid as a number", request_record("txid", R"("txid":1)"), false},
      {"a note as a list", request_record("note", R"("note":[])"), false},
      {"a status nobody knows", request_record("status", R"("status":"paid")"), false},
      {"a mode nobody knows", request_record("mode", R"("mode":"automatic")"), false},
      {"not a list", "{}", false},
      {"a key twice", request_record("", R"("id":"r2")"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(desk::parse_requests(c.text).has_value(), c.readable) << c.what;
}

TEST(PairingFileReadRules, a_request_without_its_optional_keys_loads_them_as_null) {
  Json record = desk::request_value(sample_request("r1", kNow));
  record.erase("note");
  record.erase("txid");
  record.erase("amount_sats");
  const auto list = desk::parse_requests(Json::array({record}).dump());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // An absent key gives the same empty value as a written null.
  EXPECT_FALSE((*list)[0].note);
  EXPECT_FALSE((*list)[0].txid);
  EXPECT_FALSE((*list)[0].amount_sats);
}

TEST(PairingFileReadRules, settings_take_defaults_for_missing_keys_and_refuse_wrong_types) {
  // Unlike peers and requests, settings have no required key, so an empty object is a complete
  // file.
  const auto empty = desk::parse_settings("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->public_backup);
  EXPECT_TRUE(empty->extra_relays.empty());
  EXPECT_FALSE(empty->last_routes);
  EXPECT_FALSE(empty->tz_offset_min);

  // Defaults stand in for absent keys, not for wrong ones: a value of the wrong type still refuses
  // the whole file.
  const std::vector<ReadCase> cases = {
      {"unknown keys", R"({"colour":1,"public_backup":true})", true},
      {"null routes", R"({"last_routes":null})", true},
      {"routes as a list", R"({"last_routes":[]})", false},
      {"a switch as a number", R"({"public_backup":1})", false},
      {"a relay that is not text", R"({"extra_relays":["wss://a",1]})", false},
      {"a fractional offset", R"({"tz_offset_min":1.5})", false},
      {"a key twice", R"({"public_backup":true,"public_backup":false})", false},
      {"a list", "[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(desk::parse_settings(c.text).has_value(), c.readable) << c.what;

  // A whole number outside the range is a case between the two: the file is taken, but the offset
  // is dropped.
  struct Offset {
    const char* text;
    std::optional<std::int64_t> kept;
  };
  // Both ends belong to the range: -720 and 840 minutes, 12 and 14 hours, are kept, while one
  // minute further on either side gives no offset.
  for (const auto& o : {Offset{"-720", -720}, Offset{"840", 840}, Offset{"-721", std::nullopt},
                        Offset{"841", std::nullopt}, Offset{"540", 540}}) {
    const auto read = desk::parse_settings(std::string(R"({"tz_offset_min":)") + o.text + "}");
    ASSERT_TRUE(read) << o.text;
    EXPECT_EQ(read->tz_offset_min, o.kept) << o.text;
  }
}

// ---- the private writer ----

TEST(PairingPrivateWrite, writes_owner_only_through_the_tmp_sibling_and_flushes_the_folder) {
  TempDir tmp;
  // A temporary left by an earlier cut-short write, open to everyone.
  write_file(tmp / "settings.tmp", "old");
  // If the writer reused this file with its permissions, the rename would carry them to the target
  // and the check for 0600 would fail.
  fs::permissions(tmp / "settings.tmp", fs::perms::all);
  LoggingOps ops;
  UsingOps use(ops);
  ASSERT_TRUE(desk::write_private(tmp / "settings.json", "{}"));
  EXPECT_EQ(read_file(tmp / "settings.json"), "{}");
  EXPECT_EQ(mode_of(tmp / "settings.json"), 0600);
  EXPECT_FALSE(fs::exists(tmp / "settings.tmp"));
  // The temporary name replaces the extension; it is not added after it.
  EXPECT_FALSE(fs::exists(tmp / "settings.json.tmp"));
  const auto log = ops.log();
  // The order matters. The content is flushed before the rename, so that a power cut cannot leave
  // the final name on a half-written file, and the folder is flushed after it, so that the rename
  // itself lasts.
  const std::vector<std::string> want = {"create settings.tmp", "write", "sync_file", "close",
                                         "rename settings.tmp settings.json", "sync_dir " + tmp.path().filename().string()};
  EXPECT_EQ(log, want);
}

TEST(PairingPrivateWrite, every_file_goes_through_its_own_tmp_name) {
  TempDir tmp;
  for (const auto& [target, temp] : std::vector<std::pair<std::string, std::string>>{
           {"peers.json", "peers.tmp"}, {"requests.json", "requests.tmp"}, {"device.json", "device.tmp"}}) {
    // A new log for each file, so that its first entry is the creation of that file's temporary.
    LoggingOps ops;
    UsingOps use(ops);
    ASSERT_TRUE(desk::write_private(tmp / target, "x"));
    EXPECT_EQ(ops.log().front(), "create " + temp);
  }
}

TEST(PairingPrivateWrite, a_failed_step_is_reported_and_leaves_the_target_as_it_was) {
  // The steps up to and including the rename. The folder flush comes after the target has been
  // replaced, so "as it was" cannot hold for it and it has a test of its own.
  for (const std::string step : {"create", "write", "sync_file", "rename"}) {
    TempDir tmp;
    write_file(tmp / "peers.json", "before");
    // The hook runs for each file call. A returned number becomes the call's result, with errors
    // as negative errno values; nullopt lets the call go ahead.
    LoggingOps ops([&](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
      if (op == step) return -EIO;
      return std::nullopt;
    });
    UsingOps use(ops);
    const auto written = desk::write_private(tmp / "peers.json", "after");
    ASSERT_FALSE(written) << step;
    EXPECT_EQ(written.error(), "연결 기록을 쓰지 못했어요: " + file_ops::describe(EIO)) << step;
    // New content goes to the temporary name, so until the rename succeeds the target still has
    // its old bytes.
    EXPECT_EQ(read_file(tmp / "peers.json"), "before") << step;
  }
}

TEST(PairingPrivateWrite, a_failed_folder_flush_is_reported) {
  TempDir tmp;
  LoggingOps ops([](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
    if (op == "sync_dir") return -EIO;
    return std::nullopt;
  });
  UsingOps use(ops);
  // Only the failure is checked here. The rename has been done by then, so the new content may
  // already be in place.
  EXPECT_FALSE(desk::write_private(tmp / "requests.json", "[]"));
}

TEST(PairingPrivateWrite, the_folder_is_made_owner_only) {
  TempDir tmp;
  const fs::path dir = tmp / "app" / "pairing";
  // Both levels, app and pairing, are missing at first and are created by the one call.
  ASSERT_TRUE(desk::make_folder(dir));
  EXPECT_EQ(mode_of(dir), 0700);
  // A folder that already exists with wider permissions is narrowed again, not accepted as it is.
  fs::permissions(dir, fs::perms::all);
  ASSERT_TRUE(desk::make_folder(dir));
  EXPECT_EQ(mode_of(dir), 0700);

  // A plain file where a parent folder should be makes the creation fail.
  write_file(tmp / "plain", "x");
  const auto blocked = desk::make_folder(tmp / "plain" / "pairing");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("연결 폴더를 만들지 못했어요: "));
}

TEST(PairingPrivateWrite, a_list_too_large_to_read_back_is_not_written) {
  TempDir tmp;
  ASSERT_TRUE(desk::save_requests(tmp.path(), {}));
  auto big = sample_request("r1", kNow);
  // The text alone is as long as the whole limit, so with the other keys around it the file is
  // certain to exceed it.
  big.body = Json{{"text", std::string(desk::kRequestsMaxBytes, 'x')}};
  EXPECT_FALSE(desk::save_requests(tmp.path(), {big}));
  // The refusal comes before the target is touched, so the earlier list can still be loaded.
  EXPECT_EQ(read_file(tmp / "requests.json"), "[]");
}

// ---- damaged files ----

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted to allow comparing whole
  // lists and relying on positions.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PairingDamagedFiles, each_unreadable_file_is_moved_aside_kept_and_reported) {
  for (const std::string name : {"peers.json", "requests.json", "settings.json"}) {
    TempDir tmp;
    write_file(tmp / name, "{damaged");
    const auto loaded = desk::load_files(tmp.path(), kNow);
    const std::string aside = name + ".damaged-" + std::to_string(kNow);
    // The damaged file is the one thing left in the folder: the load renamed it, with the time it
    // was given in the new name, and did not write a fresh file in its place.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{aside}) << name;
    EXPECT_EQ(read_file(tmp / aside), "{damaged") << name;
    ASSERT_EQ(loaded.reports.size(), 1u) << name;
    EXPECT_NE(loaded.reports[0].find(name), std::string::npos) << name;
    EXPECT_NE(loaded.reports[0].find(aside), std::string::npos) << name;
    // The reports can be asked for again after the load and are the same.
    EXPECT_EQ(desk::damage_reports(tmp.path()), loaded.reports) << name;
  }
}

TEST(PairingDamagedFiles, a_second_damaged_copy_keeps_the_first) {
  TempDir tmp;
  write_file(tmp / "peers.json", "one");
  (void)desk::load_files(tmp.path(), kNow);
  // The same time on purpose, so both copies want the same name. The second takes the suffix -2; a
  // plain rename would have replaced the first.
  write_file(tmp / "peers.json", "two");
  (void)desk::load_files(tmp.path(), kNow);
  const std::string aside = "peers.json.damaged-" + std::to_string(kNow);
  EXPECT_EQ(read_file(tmp / aside), "one");
  EXPECT_EQ(read_file(tmp / (aside + "-2")), "two");
}

TEST(PairingDamagedFiles, a_file_over_its_size_limit_counts_as_damaged) {
  TempDir tmp;
  // The text is valid JSON of the right shape, so its size is the one reason to refuse it.
  write_file(tmp / "settings.json", "{\"extra_relays\":[\"" + std::string(desk::kSettingsMaxBytes, 'a') + "\"]}");
  const auto loaded = desk::load_files(tmp.path(), kNow);
  EXPECT_EQ(loaded.reports.size(), 1u);
  EXPECT_FALSE(fs::exists(tmp / "settings.json"));
}

TEST(PairingDamagedFiles, something_other_than_a_plain_file_is_set_aside_unread) {
  TempDir tmp;
  // Opening a named pipe for reading normally waits until someone writes to it, so a reader that
  // did not check the kind of file first could hang here.
  ASSERT_EQ(::mkfifo((tmp / "requests.json").c_str(), 0600), 0);
  const auto loaded = desk::load_files(tmp.path(), kNow);
  EXPECT_EQ(loaded.reports.size(), 1u);
  EXPECT_FALSE(fs::exists(tmp / "requests.json"));
  // It is still a pipe under its new name: moved, not copied.
  EXPECT_TRUE(fs::is_fifo(tmp / ("requests.json.damaged-" + std::to_string(kNow))));
}

TEST(PairingDamagedFiles, a_damaged_request_list_holds_automatic_payments_for_a_day_also_after_a_restart) {
  TempDir tmp;
  write_file(tmp / "requests.json", "[{]");
  (void)desk::load_files(tmp.path(), kNow);
  // The damaged list was the record of what was already paid today, so the daily limit cannot be
  // worked out and automatic payments have to wait.
  EXPECT_EQ(desk::payment_hold(tmp.path(), kNow), std::string(desk::kPaymentsHeld));

  // The desk's next write makes a fresh, readable list; a restart reads it.
  ASSERT_TRUE(desk::save_requests(tmp.path(), {}));
  const auto again = desk::load_files(tmp.path(), kNow + 1000);
  EXPECT_TRUE(again.reports.empty());
  // The day runs from the moment the damage was found, not from the restart a second later. It
  // holds up to the last millisecond and is over at exactly kNow + kDay.
  EXPECT_TRUE(desk::payment_hold(tmp.path(), kNow + kDay - 1));
  EXPECT_FALSE(desk::payment_hold(tmp.path(), kNow + kDay));
}

TEST(PairingDamagedFiles, damaged_peers_or_settings_hold_no_payment) {
  TempDir tmp;
  write_file(tmp / "peers.json", "x");
  write_file(tmp / "settings.json", "x");
  const auto loaded = desk::load_files(tmp.path(), kNow);
  // Both files are reported, but neither records payments, so the daily sum is still known.
  EXPECT_EQ(loaded.reports.size(), 2u);
  EXPECT_FALSE(desk::payment_hold(tmp.path(), kNow));
}

TEST(PairingDamagedFiles, a_file_that_cannot_be_moved_is_never_written_over_until_it_can) {
  TempDir tmp;
  write_file(tmp / "requests.json", "[damaged");
  // Captured by reference below, so clearing it later lets the same hook pass the move.
  bool block = true;
  LoggingOps ops([&](long, const std::string& op, const fs::path& path, std::string_view, int) -> std::optional<long> {
    // Blocks just the move to the aside name. The rename from the temporary file to requests.json
    // is left working, so the refused save further down is the desk's own decision and not a
    // failed call.
    if (block && op == "rename" && path.filename().string().starts_with("requests.json.damaged-")) return -EBUSY;
    return std::nullopt;
  });
  UsingOps use(ops);
  const auto loaded = desk::load_files(tmp.path(), kNow);
  ASSERT_EQ(loaded.reports.size(), 1u);
  EXPECT_EQ(read_file(tmp / "requests.json"), "[damaged");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"requests.json"});
  // Ten days on it still holds. While the damaged list sits in its place, the usual end after one
  // day does not apply.
  EXPECT_TRUE(desk::payment_hold(tmp.path(), kNow + 10 * kDay));

  // Saving would destroy the one copy of the damaged list, so it is refused as long as the move
  // fails.
  EXPECT_FALSE(desk::save_requests(tmp.path(), {}));
  EXPECT_EQ(read_file(tmp / "requests.json"), "[damaged");

  block = false;
  // The save first tries the move again and writes the new list once that has worked.
  ASSERT_TRUE(desk::save_requests(tmp.path(), {}));
  EXPECT_EQ(read_file(tmp / "requests.json"), "[]");
  const auto names = names_in(tmp.path());
  // After sorting, requests.json comes first, as it is the beginning of the other name, so
  // names[1] is the copy set aside.
  ASSERT_EQ(names.size(), 2u);
  // Only the start of the name is checked: save_requests is given no time, so the number at the
  // end is not known here.
  EXPECT_TRUE(names[1].starts_with("requests.json.damaged-"));
  EXPECT_EQ(read_file(tmp / names[1]), "[damaged");
  // There was one report after the load; by now there are two.
  EXPECT_EQ(desk::damage_reports(tmp.path()).size(), 2u);
}

// ---- limits ----

TEST(PairingRequestLimits, the_oldest_goes_when_a_new_one_passes_five_hundred) {
  std::vector<PhoneRequest> requests;
  // Received one millisecond apart, r0 first, so r0 is the oldest and the one to go.
  for (int i = 0; i < 501; ++i) requests.push_back(sample_request("r" + std::to_string(i), kNow - 1000 + i));
  desk::trim_requests(requests, kNow);
  ASSERT_EQ(requests.size(), 500u);
  EXPECT_EQ(requests.front().id, "r1");
  EXPECT_EQ(requests.back().id, "r500");
}

TEST(PairingRequestLimits, a_request_received_exactly_48_hours_ago_is_removed) {
  // An age of exactly 172800000 ms is already too old, and one millisecond less is kept. The count
  // is far below five hundred, so age alone decides.
  std::vector<PhoneRequest> requests = {sample_request("old", kNow - 2 * kDay),
                                        sample_request("kept", kNow - 2 * kDay + 1)};
  desk::trim_requests(requests, kNow);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, "kept");
}

TEST(PairingRequestLimits, cheap_requests_never_push_a_counting_payment_out_of_the_daily_limit) {
  // A phone pays its whole limit early, then floods the list with requests.
  std::vector<PhoneRequest> requests = {auto_payment("paid", kNow - 1000, 100'000'000'000)};
  // All are newer than the payment, so going by age alone would remove the payment first.
  for (int i = 0; i < 500; ++i) requests.push_back(sample_request("cheap" + std::to_string(i), kNow - 900 + i));
  desk::trim_requests(requests, kNow);
  ASSERT_EQ(requests.size(), 500u);
  EXPECT_EQ(requests.front().id, "paid");
  // Of 501 entries one has to go. The payment is passed over, and cheap0, the oldest that does not
  // count, is removed in its place.
  EXPECT_EQ(requests[1].id, "cheap1");
  EXPECT_EQ(desk::spent_sats(requests, std::string(64, 'a'), kNow), 100'000'000'000u);

  // Once it is a day old it no longer counts and goes like any other.
  desk::trim_requests(requests, kNow - 1000 + kDay);
  // The list stood at exactly 500, so the trim before had nothing to remove. This entry makes it
  // 501 and forces a choice.
  requests.push_back(sample_request("next", kNow + kDay));
  desk::trim_requests(requests, kNow + kDay);
  EXPECT_EQ(requests.size(), 500u);
  // The payment is now a day and a second old and has lost its protection, so as the oldest entry
  // it is the one removed.
  EXPECT_EQ(requests.front().id, "cheap1");
}

TEST(PairingRequestLimits, a_new_request_is_kept_when_only_counting_payments_are_older) {
  // The phone is answered about the request just stored; it must still be
  // there for the owner even when every older one still counts for the day.
  std::vector<PhoneRequest> requests;
  // One satoshi each and all less than a day old, so each of the 500 still counts and none may be
  // removed.
  for (int i = 0; i < 500; ++i) requests.push_back(auto_payment("paid" + std::to_string(i), kNow - 1000 + i, 1));
  requests.push_back(sample_request("new", kNow));
  desk::trim_requests(requests, kNow);
  // The limit gives way here: with no older entry free to go, the newest is kept as number 501.
  ASSERT_EQ(requests.size(), 501u);
  EXPECT_EQ(requests.back().id, "new");
  // The next one lets the earlier go, so the list does not keep growing.
  requests.push_back(sample_request("newer", kNow + 1));
  desk::trim_requests(requests, kNow + 1);
  // Of 502 entries, "new" is the oldest that does not count, and it is no longer the newest, so it
  // goes. The length settles at 501.
  ASSERT_EQ(requests.size(), 501u);
  EXPECT_EQ(requests.back().id, "newer");
  // Index 499 is still the last payment, so it was "new" that left and not a payment.
  EXPECT_EQ(requests[499].id, "paid499");
}

TEST(PairingRequestLimits, the_day_counts_automatic_payments_that_may_have_gone_out) {
  const std::string phone(64, 'a');
  struct Case {
    PhoneRequest request;
    bool counts;
  };
  // Not just finished payments count, but also those that may have gone out or still may. Failed,
  // declined and expired ones do not, nor does one the owner confirmed at the desk. At an age of
  // exactly 86400000 ms a payment stops counting.
  const std::vector<Case> cases = {
      {auto_payment("done", kNow - 1, 1), true},
      {auto_payment("sending", kNow - 1, 1, Status::sending), true},
      {auto_payment("unknown", kNow - 1, 1, Status::unknown), true},
      {auto_payment("waiting_unlock", kNow - 1, 1, Status::waiting_unlock), true},
      {auto_payment("failed", kNow - 1, 1, Status::failed), false},
      {auto_payment("declined", kNow - 1, 1, Status::declined), false},
      {auto_payment("expired", kNow - 1, 1, Status::expired), false},
      {auto_payment("at 86 399 999 ms", kNow - kDay + 1, 1), true},
      {auto_payment("at 86 400 000 ms", kNow - kDay, 1), false},
      {sample_request("confirmed at the desk", kNow - 1, Status::done, proto::Decision::desktop_confirm, 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk::counts_today(c.request, kNow), c.counts) << c.request.id;
    EXPECT_EQ(desk::spent_sats({c.request}, phone, kNow), c.counts ? 1u : 0u) << c.request.id;
  }
  auto other = auto_payment("other phone", kNow - 1, 7);
  other.peer = std::string(64, 'e');
  auto no_amount = auto_payment("no amount", kNow - 1, 0);
  // Without an amount the request adds nothing to the sum and does not disturb the others.
  no_amount.amount_sats.reset();
  // 5 + 6 = 11: the 7 belongs to another phone, and the request without an amount adds nothing.
  EXPECT_EQ(desk::spent_sats({auto_payment("a", kNow - 1, 5), other, no_amount, auto_payment("b", kNow - 2, 6)},
                             phone, kNow),
            11u);
}

// ---- fitting a view ----

Json view_of(std::size_t count, std::size_t item_bytes) {
  // The balance beside the list is there to be left alone, as shortening works on the named list.
  Json items = Json::array();
  for (std::size_t i = 0; i < count; ++i) items.push_back(std::string(item_bytes, 'x'));
  return Json{{"balance_rvn", 1.0}, {"assets", items}};
}

TEST(PairingFitList, an_answer_within_3600_bytes_or_without_a_list_stays_as_it_is) {
  const Json small = view_of(3, 10);
  EXPECT_EQ(desk::fit_list(small, "assets"), small);
  // More than 5000 bytes, yet unchanged: the value under the key is text, and there are no items
  // to leave out.
  const Json no_list = Json{{"assets", std::string(5000, 'x')}};
  EXPECT_EQ(desk::fit_list(no_list, "assets"), no_list);
  // Also too long, but the list is under another key than the one asked for, so it is not touched.
  const Json other_key = view_of(100, 100);
  EXPECT_EQ(desk::fit_list(other_key, "certs"), other_key);

  // 3600 bytes exactly is kept whole.
  Json edge = Json{{"assets", Json::array({std::string(1, 'x')})}};
  // The size with a single x in the list. That x is part of the base, hence the + 1 below: the
  // base is 16, so 3585 letters plus the 15 other bytes make 3600.
  const std::size_t base = edge.dump().size();
  edge["assets"][0] = std::string(3600 - base + 1, 'x');
  ASSERT_EQ(edge.dump().size(), 3600u);
  EXPECT_EQ(desk::fit_list(edge, "assets"), edge);
}

TEST(PairingFitList, each_round_keeps_three_quarters_and_counts_what_was_left_out) {
  struct Case {
    std::size_t count;
    std::size_t kept_after_one_round;
  };
  // Three quarters is rounded down: 2 gives 1.5 and keeps 1, 3 gives 2.25 and keeps 2, 100 keeps
  // 75. Rounding up would leave 2 at 2 and never get shorter.
  for (const auto& c : {Case{2, 1}, Case{3, 2}, Case{100, 75}}) {
    // Items sized so that exactly one round brings the answer under the limit.
    const std::size_t item = 4000 / c.count - 3;
    Json view = view_of(c.count, item);
    ASSERT_GT(view.dump().size(), 3600u) << c.count;
    Json fitted = desk::fit_list(view, "assets");
    ASSERT_LE(fitted.dump().size(), 3600u) << c.count;
    ASSERT_EQ(fitted["assets"].size(), c.kept_after_one_round) << c.count;
    // For 100 items this is 25, the number left out and not the number kept.
    EXPECT_EQ(fitted["more"], c.count - c.kept_after_one_round) << c.count;
    EXPECT_EQ(testing_support::keys_in_order(fitted).back(), "more");
  }
  // The first item alone is over the limit and items are dropped from the end, so the rounds go
  // from 3 to 2 to 1 to 0 and the list ends up empty.
  const Json huge = Json{{"certs", Json::array({std::string(5000, 'x'), "y", "z"})}};
  const Json fitted = desk::fit_list(huge, "certs");
  EXPECT_TRUE(fitted["certs"].empty());
  // Counts against the original list, over all rounds together, and not just what the last round
  // removed.
  EXPECT_EQ(fitted["more"], 3);
}

}  // namespace
}  // namespace desk_files_test
