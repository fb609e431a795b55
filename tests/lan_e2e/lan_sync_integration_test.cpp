// LAN sync end to end: the desk's phone server with LAN sync on, the owner's
// commands, and shop devices (tests/oracle/lan_device.mjs) that join by the
// offer code, fetch their certificate and sealed data key, push and pull
// sealed log chunks, and lose their access when the owner cuts them off.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "harness.h"

namespace lan_e2e {
namespace {

class LanSyncIntegration : public LanE2E {
 protected:
  // An answer's status and refusal reason, for tables of refusals.
  static std::string status_reason(const Json& a) {
    return std::to_string(a.value("status", 0)) + " " + (a["reason"].is_string() ? a["reason"].get<std::string>() : "");
  }
  Json entries(const std::string& as, int n, const std::string& kind = "notice-write") {
    return devices_->must({{"do", "entries"}, {"as", as}, {"n", n}, {"kind", kind}})["entries"];
  }
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.value("id", ""));
    return out;
  }
  Json push(const std::string& as, const Json& list, Json extra = Json::object()) {
    extra["do"] = "push";
    extra["as"] = as;
    extra["entries"] = list;
    return devices_->must(extra);
  }
  Json pull_all(const std::string& as) { return devices_->must({{"do", "pull_all"}, {"as", as}}); }
  Json device_state(const std::string& as) { return devices_->must({{"do", "state"}, {"as", as}}); }
  // A certificate for this device key signed with the store key, as the desk
  // never issued it.
  Json forged_cert(const std::string& pub, const std::string& role, std::int64_t issued, std::int64_t not_after,
                   const std::string& store_id, const std::string& sk) {
    return devices_->must({{"do", "make_cert"}, {"sk", sk}, {"storeId", store_id}, {"devicePubKey", pub}, {"role", role},
                           {"issuedAt", issued}, {"notAfter", not_after}, {"serial", 900'000}})["doc"];
  }
};

#define INSIDE_ONLY() \
  if (outer() || IsSkipped()) return

TEST_F(LanSyncIntegration, two_devices_join_share_the_log_and_the_cut_one_is_revoked) {
  INSIDE_ONLY();
  open_shop();
  const Json a = join("a", "remote");
  // A serial handed out for issuing by hand is never issued again.
  const Json reserved = desk_->must("lan_serial_next");
  const Json b = join("b", "staff-pc", kPeerB);
  EXPECT_GT(b["serial"].get<std::int64_t>(), reserved.value("serial", std::int64_t{0})) << reserved.dump();
  EXPECT_GT(reserved.value("serial", std::int64_t{0}), a["serial"].get<std::int64_t>()) << reserved.dump();
  EXPECT_EQ(a["keyVersion"], 1);
  EXPECT_EQ(b["keyVersion"], 1);
  EXPECT_EQ(a["keyId"], b["keyId"]) << "one data key for the whole shop";
  const Json approvals = desk_->dialogs();
  ASSERT_EQ(approvals.size(), 2u) << approvals.dump();
  EXPECT_EQ(approvals[0]["title"], "새 기기 연결 확인");
  EXPECT_EQ(approvals[0]["message"], "새 기기 「a 기기」 연결 허락 (확인 번호 " + a.value("helloCode", "?") +
                                        ") — 서명 2번을 한 번에 해요\n\n맞으면 「확인」을 눌러 주세요.");

  // A writes, B reads; B writes, A reads; nobody gets their own entries back.
  const Json from_a = entries("a", 3);
  Json with_draft = from_a;
  with_draft.push_back(entries("a", 1, "draft")[0]);
  const Json pushed = push("a", with_draft);
  EXPECT_EQ(status_reason(pushed), "200 ") << pushed.dump();
  EXPECT_EQ(pushed["proofOk"], true);
  EXPECT_EQ(pushed["body"]["duplicate"], false);
  const Json again = push("a", with_draft);
  EXPECT_EQ(status_reason(again), "409 ") << again.dump();
  EXPECT_EQ(again["body"]["duplicate"], true);
  EXPECT_EQ(again["proofOk"], true);

  const Json b_read = pull_all("b");
  EXPECT_EQ(b_read["problems"], Json::array()) << b_read.dump();
  EXPECT_EQ(ids(b_read["entries"]), ids(with_draft));
  EXPECT_EQ(b_read["entries"], with_draft) << "entries arrive exactly as pushed";

  const Json from_b = entries("b", 2, "ticket-check");
  EXPECT_EQ(status_reason(push("b", from_b)), "200 ");
  const Json a_read = pull_all("a");
  EXPECT_EQ(a_read["problems"], Json::array()) << a_read.dump();
  EXPECT_EQ(ids(a_read["entries"]), ids(from_b));

  // The owner cuts B off: a new list revokes it and A moves to the next key.
  const std::string b_id = device_state("b")["deviceId"];
  const Json cut = desk_->must("lan_device_disconnect", {{"deviceId", b_id}, {"deviceName", "b 기기"},
                                                          {"knownCerts", Json::array()}, {"knownList", nullptr}});
  EXPECT_EQ(cut["ok"], true) << cut.dump();
  EXPECT_EQ(cut["rotated"], true) << cut.dump();
  EXPECT_EQ(cut["keyVersion"], 2);
  EXPECT_EQ(cut["sealed"], 1);
  // The new list raises prunedBefore (so that the list can shed the ids of
  // certificates that ran out), never past its own date.
  EXPECT_GT(cut["list"]["prunedBefore"].get<std::int64_t>(), 0) << cut.dump();
  EXPECT_LE(cut["list"]["prunedBefore"].get<std::int64_t>(), cut["list"]["issuedAt"].get<std::int64_t>());
  EXPECT_EQ(cut["say"], "기기를 끊고 새 열쇠로 바꿨어요. 남은 기기는 같은 와이파이에서 앱을 열면 새 열쇠를 받아요.");
  const Json last = desk_->dialogs().back();
  EXPECT_EQ(last["title"], "기기 끊기 확인");
  EXPECT_EQ(last["message"], "「b 기기」 연결 끊기 — 남은 기기 1대에 새 열쇠를 나눠요 (서명 2번을 한 번에 해요)\n\n맞으면 「확인」을 눌러 주세요.");

  const Json b_pull = devices_->must({{"do", "pull"}, {"as", "b"}, {"cursor", 0}});
  EXPECT_EQ(status_reason(b_pull), "403 revoked") << b_pull.dump();
  const Json b_push = push("b", entries("b", 1, "draft"));
  EXPECT_EQ(status_reason(b_push), "403 revoked") << b_push.dump();
  const Json b_latest = devices_->must({{"do", "latest"}, {"as", "b"}});
  EXPECT_EQ(b_latest["status"], 200) << b_latest.dump();
  EXPECT_EQ(b_latest["revoked"], true);
  EXPECT_FALSE(b_latest["body"].contains("dataKey")) << b_latest.dump();
  EXPECT_EQ(b_latest["keyVersion"], 1) << "the cut device never sees the new key";
  EXPECT_EQ(b_latest["problems"], Json::array()) << b_latest.dump();

  // A still holds the old key: refused with key-version until it asks again.
  const Json a_old = devices_->must({{"do", "pull"}, {"as", "a"}, {"cursor", 0}});
  EXPECT_EQ(status_reason(a_old), "410 key-version") << a_old.dump();
  const Json a_latest = devices_->must({{"do", "latest"}, {"as", "a"}});
  EXPECT_EQ(a_latest["status"], 200) << a_latest.dump();
  EXPECT_EQ(a_latest["revoked"], false);
  EXPECT_EQ(a_latest["keyVersion"], 2) << a_latest.dump();
  EXPECT_EQ(a_latest["problems"], Json::array()) << a_latest.dump();
  EXPECT_NE(a_latest["keyId"], a["keyId"]);
  const Json a_again = pull_all("a");
  EXPECT_EQ(a_again["problems"], Json::array()) << a_again.dump();
  EXPECT_EQ(ids(a_again["entries"]), ids(from_b));
  EXPECT_EQ(status_reason(push("a", entries("a", 2))), "200 ");
  // The old key no longer serves A either.
  const Json a_stale = push("a", entries("a", 1), {{"useOldKeys", true}});
  EXPECT_EQ(status_reason(a_stale), "410 key-version") << a_stale.dump();

  const Json status = desk_->must("lan_sync_status");
  EXPECT_EQ(status["keys"]["keyVersion"], 2) << status.dump();
  EXPECT_EQ(status["keys"]["gate"], "ok");
  EXPECT_EQ(status["revocation"]["seq"], 2);

  // The program is killed and started again: the cut stays cut, the log and
  // the new key stay.
  desk_->kill();
  start_desk();
  EXPECT_EQ(status_reason(devices_->must({{"do", "pull"}, {"as", "b"}, {"cursor", 0}})), "403 revoked");
  const Json after = pull_all("a");
  EXPECT_EQ(after["problems"], Json::array()) << after.dump();
  EXPECT_EQ(ids(after["entries"]), ids(from_b));
}

// Without a list of the last day nothing is admitted; the owner signs a new
// one and hands it to the desk, and devices are admitted again.
TEST_F(LanSyncIntegration, a_list_a_day_old_stops_approvals_until_it_is_signed_again) {
  INSIDE_ONLY();
  open_shop(now_ms() - 86'400'001);
  const Json status = desk_->must("lan_sync_status")["revocation"];
  EXPECT_EQ(status["rejectsAll"], true) << status.dump();
  EXPECT_EQ(status["say"], "기기 확인 목록이 하루가 지나 모든 기기를 막고 있어요. 이 컴퓨터에서 목록을 다시 확인해 주세요.");
  const std::string text = offer();
  devices_->must({{"do", "device"}, {"as", "s"}, {"url", url()}});
  devices_->must({{"do", "read_offer"}, {"as", "s"}, {"text", text}});
  EXPECT_EQ(status_reason(devices_->must({{"do", "hello"}, {"as", "s"}})), "200 ");
  const std::string pub = device_state("s")["pub"];
  const auto stale = desk_->command("lan_pair_approve", {{"devicePubKey", pub}, {"role", "remote"}, {"knownCerts", Json::array()}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "기기 확인 목록이 하루가 지났어요. 목록을 새로 확인한 뒤 다시 허락해 주세요.");
  EXPECT_EQ(devices_->must({{"do", "grant"}, {"as", "s"}})["pending"], true);

  const Json renewed = desk_->must("lan_revocation_update", {{"list", signed_list(2, {}, now_ms())}});
  EXPECT_EQ(renewed["ok"], true) << renewed.dump();
  EXPECT_EQ(renewed["revocation"]["rejectsAll"], false) << renewed.dump();
  EXPECT_EQ(renewed["keys"]["gate"], "ok") << renewed.dump();
  EXPECT_EQ(desk_->must("lan_pair_approve", {{"devicePubKey", pub}, {"role", "remote"}, {"knownCerts", Json::array()}})["ok"], true);
  const Json grant = devices_->must({{"do", "grant"}, {"as", "s"}});
  EXPECT_EQ(grant["approved"], true) << grant.dump();
  EXPECT_EQ(grant["problems"], Json::array()) << grant.dump();
  EXPECT_EQ(status_reason(devices_->must({{"do", "pull"}, {"as", "s"}, {"cursor", 0}})), "200 ");
}

// Cutting the only device still rotates the key; the next one joins on it.
TEST_F(LanSyncIntegration, after_the_last_device_is_cut_a_new_one_joins_on_the_next_key) {
  INSIDE_ONLY();
  open_shop();
  join("a", "remote");
  const std::string a_id = device_state("a")["deviceId"];
  const Json cut = desk_->must("lan_device_disconnect", {{"deviceId", a_id}, {"deviceName", "a 기기"},
                                                          {"knownCerts", Json::array()}, {"knownList", nullptr}});
  EXPECT_EQ(cut["rotated"], true) << cut.dump();
  EXPECT_EQ(cut["sealed"], 0);
  EXPECT_EQ(desk_->dialogs().back()["message"], "「a 기기」 연결 끊기 — 남은 기기가 없어요 (서명 2번을 한 번에 해요)\n\n맞으면 「확인」을 눌러 주세요.");
  const Json c = join("c", "remote", kPeerB);
  EXPECT_EQ(c["keyVersion"], 2) << c.dump();
  EXPECT_EQ(status_reason(push("c", entries("c", 1))), "200 ");
  EXPECT_EQ(status_reason(devices_->must({{"do", "pull"}, {"as", "a"}, {"cursor", 0}})), "403 revoked");
}

// What a device may pull and push follows its certificate's scopes.
TEST_F(LanSyncIntegration, each_role_pulls_and_pushes_only_its_kinds) {
  INSIDE_ONLY();
  open_shop();
  join("a", "staff-pc");
  join("r", "replica", kPeerB);
  join("s", "scanner", kPeerC);
  Json four = Json::array();
  for (const char* kind : {"draft", "ticket-check", "key-request", "notice-write"}) four.push_back(entries("a", 1, kind)[0]);
  EXPECT_EQ(status_reason(push("a", four)), "200 ");
  const auto kinds = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.value("kind", ""));
    return out;
  };
  const Json replica = pull_all("r");
  EXPECT_EQ(replica["problems"], Json::array()) << replica.dump();
  EXPECT_EQ(kinds(replica["entries"]), (std::vector<std::string>{"draft", "ticket-check", "key-request", "notice-write"}));
  const Json scanner = pull_all("s");
  EXPECT_EQ(scanner["problems"], Json::array()) << scanner.dump();
  EXPECT_EQ(kinds(scanner["entries"]), (std::vector<std::string>{"ticket-check", "notice-write"}));
  // A scanner may record ticket checks, nothing else; a replica pushes nothing.
  EXPECT_EQ(status_reason(push("s", entries("s", 1, "ticket-check"))), "200 ");
  EXPECT_EQ(status_reason(push("s", entries("s", 1, "draft"))), "403 kind-scope");
  EXPECT_EQ(status_reason(push("r", entries("r", 1, "notice-write"))), "403 scope");
}

// A device holds the store key the offer named: the desk's documents must
// verify under it. An offer that names another key is caught by the device.
TEST_F(LanSyncIntegration, a_device_refuses_documents_not_signed_by_the_offer_key) {
  INSIDE_ONLY();
  open_shop();
  const std::string text = offer();
  const Json real = devices_->must({{"do", "read_offer"}, {"text", text}})["offer"];
  const Json impostor = devices_->must({{"do", "keys"}});
  const Json forged = devices_->must({{"do", "make_offer"}, {"storeId", real["storeId"]}, {"storeKey", impostor["pub"]},
                                      {"storeName", real["storeName"]}, {"nonce", real["nonce"]}});
  devices_->must({{"do", "device"}, {"as", "f"}, {"url", url()}});
  devices_->must({{"do", "read_offer"}, {"as", "f"}, {"text", forged["text"]}});
  EXPECT_EQ(status_reason(devices_->must({{"do", "hello"}, {"as", "f"}})), "200 ");
  EXPECT_EQ(desk_->must("lan_pair_approve", {{"devicePubKey", devices_->must({{"do", "state"}, {"as", "f"}})["pub"]},
                                              {"role", "remote"}, {"knownCerts", Json::array()}})["ok"], true);
  const Json grant = devices_->must({{"do", "grant"}, {"as", "f"}});
  const Json problems = grant["problems"];
  const auto has = [&](const char* p) { return std::ranges::find(problems, Json(p)) != problems.end(); };
  EXPECT_TRUE(has("cert: signature")) << grant.dump();
  EXPECT_TRUE(has("list: signature")) << grant.dump();
  EXPECT_TRUE(has("envelope-signature")) << grant.dump();
}

// A long log comes in pages of at most 50 entries.
TEST_F(LanSyncIntegration, a_long_log_is_pulled_page_by_page) {
  INSIDE_ONLY();
  open_shop();
  join("a", "remote");
  join("b", "remote", kPeerB);
  Json all = Json::array();
  for (const int n : {50, 50, 20}) {
    const Json chunk = entries("a", n);
    EXPECT_EQ(status_reason(push("a", chunk)), "200 ");
    for (const auto& e : chunk) all.push_back(e);
  }
  const Json read = pull_all("b");
  EXPECT_EQ(read["pages"], Json::array({50, 50, 20})) << read.dump().substr(0, 400);
  EXPECT_EQ(read["problems"], Json::array());
  EXPECT_EQ(ids(read["entries"]), ids(all));
  // At the end: an empty page, nothing sealed.
  const Json end = devices_->must({{"do", "pull"}, {"as", "b"}, {"cursor", read["next"]}});
  EXPECT_EQ(status_reason(end), "200 ");
  EXPECT_EQ(end["body"]["sealed"], nullptr);
  EXPECT_EQ(end["more"], false);
  EXPECT_EQ(end["next"], read["next"]);
  // A device gets none of its own entries back.
  const Json own = pull_all("a");
  EXPECT_EQ(own["entries"], Json::array());
  EXPECT_EQ(own["next"], read["next"]);
}

// Every refusal a device can meet on a signed route, as the device sees it.
TEST_F(LanSyncIntegration, each_bad_request_gets_its_own_refusal) {
  INSIDE_ONLY();
  open_shop();
  const Json joined = join("a", "remote");
  Json a = device_state("a");
  a["serial"] = joined["serial"];
  const std::string pub = a["pub"];
  const std::int64_t now = now_ms();
  const Json other_key = devices_->must({{"do", "keys"}});
  const Json not_ours = forged_cert(pub, "remote", now - 1000, now + 86'400'000, store_id_, other_key["sk"]);
  const Json other_store = forged_cert(pub, "remote", now - 1000, now + 86'400'000, std::string(64, 'e'), store_sk_);
  const Json expired = forged_cert(pub, "remote", now - 172'800'000, now - 86'400'000, store_id_, store_sk_);
  const Json replica = forged_cert(pub, "replica", now - 1000, now + 86'400'000, store_id_, store_sk_);
  // Sound certificates of the store the desk holds no session for: one of a
  // serial it never used, one that takes the serial of A's own certificate.
  const Json sessionless = forged_cert(pub, "remote", now - 1000, now + 86'400'000, store_id_, store_sk_);
  const Json same_serial = devices_->must({{"do", "make_cert"}, {"sk", store_sk_}, {"storeId", store_id_}, {"devicePubKey", pub},
                                           {"role", "remote"}, {"issuedAt", now - 1000}, {"notAfter", now + 3'600'000},
                                           {"serial", a["serial"]}})["doc"];
  const Json float_entry = [&] {
    Json e = entries("a", 1)[0];
    e["data"] = {{"amount", 1.5}};
    return e;
  }();
  const Json other_origin = [&] {
    Json e = entries("a", 1)[0];
    e["origin"] = std::string(64, 'd');
    return e;
  }();
  const Json bogus_kind = entries("a", 1, "bogus");
  // Just over 64 KiB of plain text: the sealed text is still short enough to
  // be read, and the opened chunk is then too large.
  const Json big = devices_->must({{"do", "entries"}, {"as", "a"}, {"n", 1}, {"plainBytes", 65'550}})["entries"];

  struct Row {
    const char* what;
    Json command;
    const char* expected;  // "status reason"
  };
  const std::vector<Row> rows = {
      {"a seventh key", {{"do", "latest"}, {"set", {{"extra", 1}}}}, "400 shape"},
      {"version 1", {{"do", "latest"}, {"set", {{"v", 1}}}}, "400 old-protocol"},
      {"version 2.0", {{"do", "latest"}, {"set", {{"v", 2.0}}}}, "400 old-protocol"},
      {"no certificate", {{"do", "pull"}, {"set", {{"cert", nullptr}}}}, "403 no-cert"},
      {"a clock ten minutes ahead", {{"do", "pull"}, {"skewMs", 600'000}}, "403 request-time"},
      {"signed by another key", {{"do", "pull"}, {"signWith", "other"}}, "403 bad-request-sig"},
      {"signature of other fields", {{"do", "pull"}, {"set", {{"cursor", 1}}}}, "403 bad-request-sig"},
      {"a certificate the store never signed", {{"do", "pull"}, {"cert", not_ours}}, "403 bad-cert"},
      {"a certificate of another store", {{"do", "pull"}, {"cert", other_store}}, "403 other-store"},
      {"an expired certificate", {{"do", "pull"}, {"cert", expired}}, "403 expired"},
      {"an expired certificate asking for the latest", {{"do", "latest"}, {"cert", expired}}, "200 "},
      {"a replica pushing", {{"do", "push"}, {"cert", replica}, {"entries", entries("a", 1)}}, "403 scope"},
      {"a fraction inside the sealed chunk", {{"do", "push"}, {"corrupt", "float"}, {"entries", entries("a", 1)}}, "403 canonical"},
      {"the next key version", {{"do", "pull"}, {"keyVersion", 2}}, "410 key-version"},
      {"a certificate without a session", {{"do", "pull"}, {"cert", sessionless}}, "410 key-version"},
      {"another certificate under the session's id", {{"do", "pull"}, {"cert", same_serial}}, "403 bad-cert"},
      {"another certificate under the session's id, for the latest", {{"do", "latest"}, {"cert", same_serial}}, "403 bad-cert"},
      {"a sound certificate without a session, for the latest", {{"do", "latest"}, {"cert", sessionless}}, "200 "},
      {"a chunk of a fifth key", {{"do", "push"}, {"corrupt", "sealed-key"}, {"entries", entries("a", 1)}}, "400 bad-sealed"},
      {"a chunk of another key version", {{"do", "push"}, {"sealedKeyVersion", 2}, {"entries", entries("a", 1)}}, "410 key-version"},
      {"a changed ciphertext", {{"do", "push"}, {"corrupt", "ct"}, {"entries", entries("a", 1)}}, "403 bad-seal"},
      {"Base64 with spare bits", {{"do", "push"}, {"corrupt", "spare-bits"}, {"entries", entries("a", 1)}}, "403 bad-seal"},
      {"sealed for the pull direction", {{"do", "push"}, {"corrupt", "wrong-dir"}, {"entries", entries("a", 1)}}, "403 bad-seal"},
      {"sealed at another position", {{"do", "push"}, {"corrupt", "wrong-position"}, {"entries", entries("a", 1)}}, "403 bad-seal"},
      {"entries without a canonical text", {{"do", "push"}, {"entries", {float_entry}}}, "400 bad-sealed"},
      {"another chunk id", {{"do", "push"}, {"chunkId", std::string(64, '0')}, {"entries", entries("a", 1)}}, "400 chunk-mismatch"},
      {"one entry more than sent", {{"do", "push"}, {"count", 2}, {"entries", entries("a", 1)}}, "400 chunk-mismatch"},
      {"an entry of another device", {{"do", "push"}, {"entries", {other_origin}}}, "403 bad-origin"},
      {"an unknown kind", {{"do", "push"}, {"entries", bogus_kind}}, "403 kind-scope"},
      {"a chunk over 64 KiB", {{"do", "push"}, {"entries", big}}, "413 chunk-too-big"},
      {"a cursor past the end", {{"do", "pull"}, {"cursor", 1'000'000}}, "416 cursor"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Json c = row.command;
    c["as"] = "a";
    const Json answer = devices_->must(c);
    EXPECT_EQ(status_reason(answer), row.expected) << answer.dump();
    EXPECT_EQ(answer["problems"], Json::array()) << answer.dump();
  }

  // The same request twice: the nonce is spent.
  EXPECT_EQ(status_reason(devices_->must({{"do", "latest"}, {"as", "a"}})), "200 ");
  EXPECT_EQ(status_reason(devices_->must({{"do", "latest"}, {"as", "a"}, {"replay", true}})), "403 replay");
  const Json pulled = devices_->must({{"do", "pull"}, {"as", "a"}, {"cursor", 0}});
  EXPECT_EQ(status_reason(pulled), "200 ");
  EXPECT_EQ(status_reason(devices_->must({{"do", "pull"}, {"as", "a"}, {"replay", true}})), "403 replay");

  // An entry that reuses a stored id with other content.
  const Json first = entries("a", 1);
  EXPECT_EQ(status_reason(push("a", first)), "200 ");
  Json changed = first;
  changed[0]["data"] = {{"text", "changed"}};
  const Json conflict = push("a", changed);
  EXPECT_EQ(status_reason(conflict), "422 conflict") << conflict.dump();
  EXPECT_EQ(conflict["body"]["conflicts"], Json::array({first[0]["id"]}));

  // Bodies the route cannot read.
  const Json not_object = devices_->must({{"do", "raw"}, {"url", url()}, {"path", "/lan/pull"}, {"text", "[]"}});
  EXPECT_EQ(status_reason(not_object), "400 bad-json");
  const Json huge = devices_->must({{"do", "raw"}, {"url", url()}, {"path", "/lan/pull"}, {"text", std::string(131'073, ' ')}});
  EXPECT_EQ(huge["status"], 413) << huge.dump();
}

// The owner's side of pairing and what the offers book refuses.
TEST_F(LanSyncIntegration, offers_refuse_strangers_and_wait_for_the_owner) {
  INSIDE_ONLY();
  open_shop();
  const std::string first = offer();
  devices_->must({{"do", "device"}, {"as", "p"}, {"url", url()}});
  devices_->must({{"do", "read_offer"}, {"as", "p"}, {"text", first}});
  const std::string pub = device_state("p")["pub"];
  const std::string nonce = devices_->must({{"do", "read_offer"}, {"text", first}})["offer"]["nonce"];
  const auto hello_body = [&](Json changes) {
    Json body = {{"storeId", store_id_}, {"nonce", nonce}, {"devicePubKey", pub}, {"deviceName", "p 기기"}};
    for (auto& [k, v] : changes.items()) body[k] = v;
    return body;
  };
  struct Row {
    const char* what;
    Json body;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"a fifth key", hello_body({{"extra", 1}}), "403 bad-offer"},
      {"another store", hello_body({{"storeId", std::string(64, 'e')}}), "403 bad-offer"},
      {"another nonce", hello_body({{"nonce", std::string(32, '0')}}), "403 bad-offer"},
      {"the nonce in upper case", hello_body({{"nonce", [&] {
                                                 std::string n = nonce;
                                                 for (auto& ch : n) ch = static_cast<char>(std::toupper(ch));
                                                 return n;
                                               }()}}),
       "403 bad-offer"},
      {"a key in upper case", hello_body({{"devicePubKey", [&] {
                                              std::string k = pub;
                                              for (auto& ch : k) ch = static_cast<char>(std::toupper(ch));
                                              return k;
                                            }()}}),
       "403 bad-key"},
      {"a name with a tab", hello_body({{"deviceName", "p\t기기"}}), "403 bad-name"},
      {"a name of spaces", hello_body({{"deviceName", "   "}}), "403 bad-name"},
      {"a name of 41 characters", hello_body({{"deviceName", std::string(41, 'n')}}), "403 bad-name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Json a = devices_->must({{"do", "hello"}, {"as", "p"}, {"body", row.body}});
    EXPECT_EQ(status_reason(a), row.expected) << a.dump();
    EXPECT_EQ(a["problems"], Json::array()) << a.dump();
  }

  // The owner declines: nothing is issued and the device still waits.
  EXPECT_EQ(status_reason(devices_->must({{"do", "hello"}, {"as", "p"}})), "200 ");
  desk_->owner_says(false);
  const auto declined = desk_->command("lan_pair_approve", {{"devicePubKey", pub}, {"role", "remote"}, {"knownCerts", Json::array()}});
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(), "사장님이 서명을 허락하지 않았어요.");
  EXPECT_EQ(devices_->must({{"do", "grant"}, {"as", "p"}})["pending"], true);
  desk_->owner_says(true);
  EXPECT_EQ(desk_->must("lan_pair_approve", {{"devicePubKey", pub}, {"role", "scanner"}, {"knownCerts", Json::array()}})["ok"], true);
  const Json granted = devices_->must({{"do", "grant"}, {"as", "p"}});
  EXPECT_EQ(granted["approved"], true) << granted.dump();
  EXPECT_EQ(granted["problems"], Json::array()) << granted.dump();
  EXPECT_EQ(granted["scopes"], Json::array({"read", "ticket-check"}));
  // Approving it again finds nobody waiting.
  const auto twice = desk_->command("lan_pair_approve", {{"devicePubKey", pub}, {"role", "remote"}, {"knownCerts", Json::array()}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "확인 번호를 맞춘 기기가 없어요. 폰에서 QR 을 다시 읽어 주세요.");

  // Eight devices fit into one offer; the ninth is refused.
  const std::string second = offer();
  for (int i = 0; i < 9; ++i) {
    const std::string as = "q" + std::to_string(i);
    devices_->must({{"do", "device"}, {"as", as}, {"url", url()}});
    devices_->must({{"do", "read_offer"}, {"as", as}, {"text", second}});
    const Json h = devices_->must({{"do", "hello"}, {"as", as}});
    EXPECT_EQ(status_reason(h), i < 8 ? "200 " : "429 pair-full") << i << h.dump();
  }
  // The first offer is gone with its devices.
  const Json old = devices_->must({{"do", "hello"}, {"as", "p"}});
  EXPECT_EQ(status_reason(old), "403 bad-offer") << old.dump();
  EXPECT_EQ(desk_->must("lan_pair_pending").size(), 8u);
}

// Two waiting devices with one code could not be told apart by the owner: a
// device whose key gives the code of one already waiting is refused.
TEST_F(LanSyncIntegration, a_second_device_with_a_waiting_code_is_refused) {
  INSIDE_ONLY();
  open_shop();
  const std::string text = offer();
  const std::string nonce = devices_->must({{"do", "read_offer"}, {"text", text}})["offer"]["nonce"];
  Json codes = Json::array();
  for (int i = 0; i < 7; ++i) {
    const std::string as = "w" + std::to_string(i);
    devices_->must({{"do", "device"}, {"as", as}, {"url", url()}});
    devices_->must({{"do", "read_offer"}, {"as", as}, {"text", text}});
    codes.push_back(devices_->must({{"do", "hello"}, {"as", as}})["code"]);
  }
  const Json twin = devices_->must({{"do", "grind"}, {"nonce", nonce}, {"codes", codes}}, 600s);
  devices_->must({{"do", "device"}, {"as", "twin"}, {"url", url()}, {"sk", twin["sk"]}});
  devices_->must({{"do", "read_offer"}, {"as", "twin"}, {"text", text}});
  const Json refused = devices_->must({{"do", "hello"}, {"as", "twin"}});
  EXPECT_EQ(status_reason(refused), "403 bad-key") << refused.dump();
  EXPECT_EQ(desk_->must("lan_pair_pending").size(), 7u);
  // The devices already waiting still answer with their own codes.
  EXPECT_EQ(devices_->must({{"do", "hello"}, {"as", "w0"}})["code"], codes[0]);
}

// The routes belong to the shop network: what arrives through a proxy, under
// another host name or from this computer itself is turned away at the gate.
TEST_F(LanSyncIntegration, the_gate_keeps_the_routes_to_the_shop_network) {
  INSIDE_ONLY();
  open_shop();
  const std::string text = offer();
  devices_->must({{"do", "device"}, {"as", "g"}, {"url", url()}});
  devices_->must({{"do", "read_offer"}, {"as", "g"}, {"text", text}});
  struct Row {
    const char* what;
    Json extra;
  };
  const std::vector<Row> rows = {
      {"through a proxy", {{"headers", {{"x-forwarded-for", "203.0.113.9"}}}}},
      {"through the tunnel's proxy", {{"headers", {{"cf-connecting-ip", "203.0.113.9"}}}}},
      {"under an outside name", {{"headers", {{"host", "shop.example.com"}}}}},
      {"from this computer", {{"local", "127.0.0.1"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Json c = row.extra;
    c["do"] = "hello";
    c["as"] = "g";
    const Json a = devices_->must(c);
    EXPECT_EQ(a["status"], 403) << a.dump();
    EXPECT_EQ(a["body"], "이 주소는 가게 안에서만 열립니다.") << a.dump();
  }
  EXPECT_TRUE(desk_->must("lan_pair_pending").empty());
  EXPECT_EQ(status_reason(devices_->must({{"do", "hello"}, {"as", "g"}})), "200 ");
}

// A flood of unsigned requests from one address uses up that address's
// minute, not everyone's.
TEST_F(LanSyncIntegration, a_flood_from_one_address_leaves_the_others_served) {
  INSIDE_ONLY();
  open_shop();
  join("a", "remote");
  // 1,300 in all: at least 700 of them fall into one minute, whichever
  // minute the flood starts in.
  const Json flood = devices_->must({{"do", "flood"}, {"url", url()}, {"path", "/lan/hello"}, {"text", "{}"},
                                     {"n", 1300}, {"parallel", 6}, {"local", kPeerC}},
                                    600s);
  const Json tally = flood["tally"];
  EXPECT_GT(tally.value("429 rate", 0), 0) << tally.dump();
  for (const auto& [key, n] : tally.items())
    EXPECT_TRUE(key == "429 rate" || key == "403 bad-offer" || key == "503 busy") << key << " " << n;
  // The device on another address is still served at once.
  const Json pulled = devices_->must({{"do", "pull"}, {"as", "a"}, {"cursor", 0}});
  EXPECT_EQ(status_reason(pulled), "200 ") << pulled.dump();
}

// One device's signed requests have a minute of their own: 120 of them.
TEST_F(LanSyncIntegration, a_busy_device_is_slowed_down_alone) {
  INSIDE_ONLY();
  open_shop();
  join("a", "remote");
  join("b", "remote", kPeerB);
  // 250 in a row: at least 130 fall into one minute, whichever it starts in.
  const Json busy = devices_->must({{"do", "repeat"}, {"n", 250}, {"command", {{"do", "latest"}, {"as", "a"}}}}, 600s);
  const Json tally = busy["tally"];
  EXPECT_GT(tally.value("429 rate", 0), 0) << tally.dump();
  for (const auto& [key, n] : tally.items()) EXPECT_TRUE(key == "429 rate" || key == "200") << key << " " << n;
  EXPECT_EQ(status_reason(devices_->must({{"do", "latest"}, {"as", "b"}})), "200 ");
}

// A list that revokes a device while the data key stayed the same closes every
// route until the owner cuts the device off, which rotates the key.
TEST_F(LanSyncIntegration, a_revocation_without_rotation_closes_every_route_until_the_cut) {
  INSIDE_ONLY();
  open_shop();
  join("a", "remote");
  join("b", "replica", kPeerB);
  const std::string b_cert = device_state("b")["certId"];
  testing_support::write_file(lan_dir() / "revocation.json", signed_list(2, {b_cert}, now_ms()).dump());
  start_desk();
  EXPECT_EQ(desk_->must("lan_sync_status")["keys"]["gate"], "rotation-required");
  devices_->must({{"do", "device"}, {"as", "n"}, {"url", url()}});
  const std::vector<std::pair<const char*, Json>> routes = {
      {"latest", {{"do", "latest"}, {"as", "a"}}},
      {"pull", {{"do", "pull"}, {"as", "a"}, {"cursor", 0}}},
      {"push", {{"do", "push"}, {"as", "a"}, {"entries", entries("a", 1)}}},
      {"grant", {{"do", "grant"}, {"as", "a"}}},
      {"hello", {{"do", "raw"}, {"url", url()}, {"path", "/lan/hello"}, {"text", "{}"}}},
  };
  for (const auto& [what, command] : routes) {
    const Json answer = devices_->must(command);
    EXPECT_EQ(status_reason(answer), "503 rotation-required") << what << " " << answer.dump();
  }
  const std::string b_id = device_state("b")["deviceId"];
  const Json cut = desk_->must("lan_device_disconnect", {{"deviceId", b_id}, {"deviceName", "b 기기"},
                                                          {"knownCerts", Json::array()}, {"knownList", nullptr}});
  EXPECT_EQ(cut["rotated"], true) << cut.dump();
  EXPECT_EQ(cut["list"]["seq"], 3) << "the rotation builds on the newest list";
  EXPECT_EQ(desk_->must("lan_sync_status")["keys"]["gate"], "ok");
  const Json latest = devices_->must({{"do", "latest"}, {"as", "a"}});
  EXPECT_EQ(latest["keyVersion"], 2) << latest.dump();
  EXPECT_EQ(status_reason(devices_->must({{"do", "pull"}, {"as", "b"}, {"cursor", 0}})), "403 revoked");
}

}  // namespace
}  // namespace lan_e2e
