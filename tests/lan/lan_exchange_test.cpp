// "/lan/push" and "/lan/pull" against a real log in a temporary folder: round
// trips between devices with chunks sealed and opened by the seal layer, the
// proofs a device checks, duplicates and conflicts, every refusal of the two
// routes, the pages and the nonces they record.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "common/json.h"
#include "lan/lan_exchange.h"
#include "lan/lan_server_fixture.h"
#include "support/oracle.h"


// Requests are written with designated initializers naming only what a case changes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lan_exchange_test {
namespace {

namespace lh = lan_handler;
namespace fx = lan_server_fixture;
using lh::Dir;

// Plays both ends of an exchange: the fixture builds signed requests for four devices, hands them
// to the handler as JSON text without a network, and checks the answers with the device's own
// keys. The desk state, the devices and the clock live in one shared world, so a test steers time
// through w.now and reaches the log through the store lock.
class LanExchange : public ::testing::Test {
 protected:
  // Starts the desk on first use and again after w.state was reset, which is how a test restarts
  // it. Nothing guards the start, so a test with threads must call this once before it launches
  // them.
  lh::LanServerState& s() { return w.state ? *w.state : w.start(); }
  lh::LanResponse send(const Json& body, bool push, const char* peer = "10.0.0.2") {
    // The body goes through dump, so the handler parses text just as it would from a socket.
    return lan_exchange::handle(s(), push, body.dump(), peer);
  }
  lh::LanResponse push(fx::Device& d, std::vector<Json> entries, fx::Req r = {}) {
    // Direction and entries are overwritten here; whatever else the caller set in r, such as a
    // nonce, chunk id or count, stays as given.
    r.dir = Dir::push;
    r.entries = std::move(entries);
    return send(w.request(d, r), true);
  }
  lh::LanResponse pull(fx::Device& d, std::uint64_t cursor, fx::Req r = {}) {
    r.dir = Dir::pull;
    r.cursor = cursor;
    // Kept because the proof of the answer covers the request's nonce, and because replay tests
    // send this very body again. A second pull replaces it, so open_page has to run on an answer
    // before the next pull is made.
    last_pull = w.request(d, r);
    return send(last_pull, false);
  }
  // What the device does with a pull answer: checks the proof with its own
  // proof key and opens the page with its own seal key.
  std::vector<Json> open_page(const fx::Device& d, const lh::LanResponse& r) {
    // EXPECT and not ASSERT, since the fatal macros need a function that returns void.
    EXPECT_EQ(r.status, 200) << r.body;
    const Json& b = r.body;
    // A page without entries has a null "sealed"; the proof is then computed over an absent value,
    // so an empty page is proved as well.
    const std::optional<Json> sealed = b["sealed"].is_null() ? std::nullopt : std::optional<Json>(b["sealed"]);
    // Key version, ids and nonce come from what the device already knows, not from the answer. An
    // answer to another request or for another device would therefore fail the comparison below.
    auto proof = lan_proof::pull_proof_v2(d.keys.proof.key, w.record.data_key.key_version,
                                          {w.store_id, d.cert_id, d.device_id}, last_pull["nonce"].get<std::string>(),
                                          b["from"], b["next"], b["more"], b["chunkId"].get<std::string>(), sealed);
    EXPECT_TRUE(proof);
    EXPECT_EQ(b["proof"], *proof);
    // The id of a page is derived and not random: the hash of the canonical text of ["pull",
    // device id, from, next]. A page from 0 to 3 thus has another id than one from 0 to 2, even
    // when the entries shown are the same.
    EXPECT_EQ(b["chunkId"], fx::sha_hex(fx::canonical(Json::array({"pull", d.device_id, b["from"], b["next"]}))));
    if (!sealed) return {};
    // The seal is opened under a header that names direction, page id and start position, so a
    // page moved to another cursor or device does not open.
    lan_seal::ChunkHeader h{w.store_id, d.cert_id, d.device_id, "pull", b["chunkId"], b["from"]};
    auto opened = lan_seal::open_chunk(*sealed, d.keys.seal, h);
    EXPECT_TRUE(opened);
    return opened ? *opened : std::vector<Json>{};
  }
  std::string push_proof(const fx::Device& d, const Json& body, std::uint64_t count) {
    // A proof that cannot be computed becomes a plain text that matches no real proof, so the
    // comparing test fails with a readable message instead of reading an empty optional.
    auto p = lan_proof::push_proof_v2(d.keys.proof.key, w.record.data_key.key_version,
                                      {w.store_id, d.cert_id, d.device_id}, body["nonce"].get<std::string>(),
                                      body["chunkId"].get<std::string>(), count);
    return p ? *p : std::string("no proof");
  }
  // Adds entries to the log directly, as earlier pushes would have.
  void store_entries(const std::string& device_id, const std::vector<Json>& entries) {
    // The lock lasts until the helper returns, so the caller may send requests straight
    // afterwards.
    auto held = s().lock_store_slot();
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with a log
    // that lacks the entries.
    ASSERT_TRUE(held);
    ASSERT_TRUE((*held)->store.append_chunk(fx::chunk_id(device_id, entries), device_id, entries));
  }
  std::vector<Json> log_lines() {
    // Reads the file itself and not the store's view of it, so tests see which lines really were
    // written. Each line is one JSON document.
    std::ifstream in(w.dir / "log" / "lan-log.jsonl");
    std::vector<Json> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(Json::parse(line));
    return lines;
  }

  // Has to stay the first member: members are initialized in order of declaration, and the devices
  // below come from w.add. Their references are kept across the later add calls, so they rely on
  // add leaving the devices it already returned in place.
  fx::World w;
  fx::Device& remote = w.add("remote", 0x11);
  fx::Device& staff = w.add("staff-pc", 0x12);
  fx::Device& replica = w.add("replica", 0x13);
  fx::Device& scanner = w.add("scanner", 0x14);
  Json last_pull;
};

TEST_F(LanExchange, a_pushed_chunk_reaches_the_other_devices_and_never_its_own) {
  const std::vector<Json> entries = {
      fx::entry(fx::entry_id(1), "draft", remote.device_id, 1, {{"text", "첫 주문"}}),
      fx::entry(fx::entry_id(2), "notice-write", remote.device_id, 2, {{"n", 5}}),
      fx::entry(fx::entry_id(3), "ticket-check", remote.device_id, 3),
  };
  fx::Req r{.dir = Dir::push, .entries = entries};
  const Json body = w.request(remote, r);
  const auto answer = send(body, true);
  ASSERT_EQ(answer.status, 200) << answer.body;
  // Comparing the dumped text also pins the order of the keys. The proof is worked out from the
  // nonce and chunk id of the request together with the count of 3.
  EXPECT_EQ(answer.body.dump(), Json({{"chunkId", body["chunkId"]},
                                      {"count", 3},
                                      {"duplicate", false},
                                      {"proof", push_proof(remote, body, 3)}})
                                    .dump());

  // The pull runs while the arguments are evaluated, so last_pull already belongs to this answer
  // when open_page reads it.
  EXPECT_EQ(open_page(staff, pull(staff, 0)), entries);
  EXPECT_EQ(last_pull.is_object(), true);
  // The pusher gets nothing of its own back, but the cursor moves past it.
  const auto own = pull(remote, 0);
  EXPECT_TRUE(open_page(remote, own).empty());
  // The cursor counts positions in the log, not entries delivered: three entries were passed over
  // and none was sent, yet next is 3. Without that the device would ask for its own entries again
  // on each pull.
  EXPECT_EQ(own.body["next"], 3);
  EXPECT_EQ(own.body["more"], false);
  EXPECT_TRUE(own.body["sealed"].is_null());
  // The answer's keys come in their order.
  std::vector<std::string> keys;
  for (auto it = own.body.begin(); it != own.body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "next", "more", "chunkId", "sealed", "proof"}));
}

TEST_F(LanExchange, pushing_the_same_chunk_again_is_a_duplicate_with_a_proof) {
  const std::vector<Json> entries = {fx::entry(fx::entry_id(1), "draft", remote.device_id, 1)};
  ASSERT_EQ(push(remote, entries).status, 200);
  // A new request with a new nonce, but the same entries give the same chunk id, which is what
  // marks it as a duplicate.
  const Json again = w.request(remote, {.dir = Dir::push, .entries = entries});
  const auto r = send(again, true);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["duplicate"], true);
  // The proof is made for the nonce of the second request. A device whose first answer was lost
  // can so still prove that its chunk is stored.
  EXPECT_EQ(r.body["proof"], push_proof(remote, again, 1));
  {
    auto held = s().lock_store_slot();
    EXPECT_EQ((*held)->store.entry_count(), 1u);
  }
  // Its nonce was used up all the same.
  EXPECT_EQ(send(again, true).body["reason"], "replay");
}

TEST_F(LanExchange, a_clash_with_stored_entries_is_a_conflict_and_keeps_the_nonce_free) {
  ASSERT_EQ(push(remote, {fx::entry(fx::entry_id(1), "draft", remote.device_id, 1, {{"v", 1}})}).status, 200);
  const std::string nonce = w.fresh_nonce();
  // The first entry is new and fine, the second reuses a stored id with other data. One clash
  // refuses the whole chunk, and the answer names just the clashing id.
  const std::vector<Json> clash = {fx::entry(fx::entry_id(2), "draft", remote.device_id, 2),
                                   fx::entry(fx::entry_id(1), "draft", remote.device_id, 1, {{"v", 2}})};
  const auto r = push(remote, clash, {.nonce = nonce});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, Json::parse(R"({"reason":"conflict","conflicts":[")" + fx::entry_id(1) + "\"]}"));
  // The corrected push may use the same nonce.
  const auto fixed = push(remote, {clash[0]}, {.nonce = nonce});
  // Had the refusal recorded the nonce, this would be answered as a replay.
  EXPECT_EQ(fixed.status, 200) << fixed.body;
  // Two entries of one chunk that disagree are a conflict too.
  const auto inner = push(remote, {fx::entry(fx::entry_id(9), "draft", remote.device_id, 1, {{"a", 1}}),
                                   fx::entry(fx::entry_id(9), "draft", remote.device_id, 1, {{"a", 2}})});
  EXPECT_EQ(inner.status, 422);
  // The id is listed once although two entries carry it.
  EXPECT_EQ(inner.body["conflicts"], Json::array({fx::entry_id(9)}));
}

TEST_F(LanExchange, each_fault_of_a_push_gets_its_refusal) {
  const std::vector<Json> one = {fx::entry(fx::entry_id(1), "draft", remote.device_id, 1)};
  // A copy of the device's key with a single bit flipped: right version, wrong key, so the refusal
  // comes from the seal and not from the version check.
  lan_seal::DataKey wrong_key = remote.keys.seal;
  wrong_key.key[0] ^= 1;
  // The other way round: the key bytes are right and just the version differs, which gets 410 and
  // not 403.
  lan_seal::DataKey next_version = remote.keys.seal;
  next_version.key_version = 2;
  const std::string id = fx::chunk_id(remote.device_id, one);
  // Starts as a valid sealed object of four keys, so the added fifth is the sole reason for the
  // refusal.
  Json five_keys = w.seal_push(remote, one, id);
  five_keys["extra"] = 1;

  struct Case {
    const char* name;
    fx::Device* device;
    fx::Req req;
    int status;
    const char* reason;
  };
  // Each case changes one thing in an otherwise good push of the same single entry. Since every
  // one is refused, the entry stays new for the next case.
  const std::vector<Case> cases = {
      {"sealed with another key", &remote, {.sealed = w.seal_push(remote, one, id, &wrong_key)}, 403, "bad-seal"},
      {"sealed for another chunk id", &remote, {.sealed = w.seal_push(remote, one, fx::entry_id(5) + fx::entry_id(5))},
       403, "bad-seal"},
      {"sealed for another key version", &remote, {.sealed = w.seal_push(remote, one, id, &next_version)}, 410,
       "key-version"},
      {"sealed object of five keys", &remote, {.sealed = five_keys}, 400, "bad-sealed"},
      {"chunk id of other entries", &remote,
       {.chunk_id = fx::chunk_id(remote.device_id, {fx::entry(fx::entry_id(2), "draft", remote.device_id, 1)})}, 400,
       "chunk-mismatch"},
      {"count one higher", &remote, {.count = 2}, 400, "chunk-mismatch"},
  };
  for (const auto& c : cases) {
    fx::Req r = c.req;
    r.dir = Dir::push;
    r.entries = one;
    // Cases that bring their own sealed object name the true chunk id, so the fault lies in the
    // seal alone. The chunk id case brings no sealed object and keeps its wrong id.
    if (r.sealed && !r.chunk_id) r.chunk_id = id;
    const auto answer = send(w.request(*c.device, r), true);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body;
    // Compares the whole body: a refusal carries its reason and nothing more.
    EXPECT_EQ(answer.body, Json({{"reason", c.reason}})) << c.name;
  }
  // Another device's id as origin, and kinds the certificate may not write.
  EXPECT_EQ(push(remote, {fx::entry(fx::entry_id(3), "draft", staff.device_id, 1)}).body["reason"], "bad-origin");
  EXPECT_EQ(push(scanner, {fx::entry(fx::entry_id(4), "draft", scanner.device_id, 1)}).body["reason"], "kind-scope");
  // The same entry id was refused a moment ago as a draft; it is accepted now because the refusal
  // left nothing behind to clash with.
  EXPECT_EQ(push(scanner, {fx::entry(fx::entry_id(4), "ticket-check", scanner.device_id, 1)}).status, 200);
  EXPECT_EQ(push(staff, {fx::entry(fx::entry_id(5), "menu", staff.device_id, 1)}).body["reason"], "kind-scope");
  // Nothing of the refused pushes reached the log.
  auto held = s().lock_store_slot();
  // The one entry is the scanner's ticket-check. The lock is held to the end of the test, so this
  // check comes after the last push.
  EXPECT_EQ((*held)->store.entry_count(), 1u);
}

TEST_F(LanExchange, a_chunk_over_65536_bytes_of_plain_text_is_too_big) {
  // No sealer makes such a chunk; a hostile device seals it by hand.
  Json big = fx::entry(fx::entry_id(1), "draft", remote.device_id, 1, {{"pad", ""}});
  // 65,537 bytes of plain text: one over the limit, and still within the
  // longest "ct" an opener reads.
  big["data"]["pad"] = std::string(lan_seal::kMaxPlainBytes + 1 - Json::array({big}).dump().size(), 'x');
  const std::vector<Json> one = {big};
  const std::string id = fx::chunk_id(remote.device_id, one);
  const std::string plain = Json(one).dump();
  ASSERT_EQ(plain.size(), lan_seal::kMaxPlainBytes + 1);
  // The seal is made with the right key and header, so it opens and the size is what gets refused;
  // a wrong header would end in 403 before that.
  lan_seal::ChunkHeader h{w.store_id, remote.cert_id, remote.device_id, "push", id, 0};
  auto aad = lan_seal::aad_of(h, 1);
  ASSERT_TRUE(aad);
  // The cipher appends its 16-byte tag: 65,537 bytes of plain text become 65,553.
  std::vector<unsigned char> ct(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  // 24 zero bytes, written as 48 hex zeros in the sealed object below. The two must agree or the
  // chunk would not open.
  std::array<unsigned char, 24> nonce{};
  unsigned long long ct_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &ct_len, reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), aad->data(), aad->size(), nullptr, nonce.data(),
                                             remote.keys.seal.key.data());
  // The length libsodium reports includes the closing zero byte, which the resize below cuts off
  // again.
  std::string b64(sodium_base64_encoded_len(ct_len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), ct.data(), ct_len, sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  // Base64 turns 3 bytes into 4 characters, rounded up. 65,552 sealed bytes, the most a permitted
  // chunk has, and the 65,553 here both give 87,404 characters, so the length of "ct" alone cannot
  // tell this chunk from a permitted one.
  ASSERT_LE(b64.size(), lan_seal::kMaxCtChars);
  const Json sealed = {{"v", 1}, {"keyVersion", 1}, {"nonce", std::string(48, '0')}, {"ct", b64}};
  const auto r = send(w.request(remote, {.dir = Dir::push, .entries = one, .chunk_id = id, .sealed = sealed}), true);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body["reason"], "chunk-too-big");
}

// Entries without a canonical form would all share the chunk id of no bytes:
// the second such chunk would pass for a duplicate and be lost.
TEST_F(LanExchange, entries_without_a_canonical_form_are_refused_not_taken_for_duplicates) {
  // Two rounds, because just the second could pass for a duplicate: the entries have different
  // ids, yet both chunks are sent under the same digest. The fraction 0.5 is what leaves them
  // without a canonical form.
  for (int i = 0; i < 2; ++i) {
    const std::vector<Json> entries = {fx::entry(fx::entry_id(10 + i), "draft", remote.device_id, i, {{"x", 0.5}})};
    const std::string empty_digest = fx::sha_hex("");
    const auto r = push(remote, entries, {.chunk_id = empty_digest});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body["reason"], "bad-sealed");
  }
  auto held = s().lock_store_slot();
  EXPECT_EQ((*held)->store.entry_count(), 0u);
  // The digest itself must not be known either, or a later chunk of this sort would be answered as
  // already stored.
  EXPECT_FALSE((*held)->store.has_chunk(fx::sha_hex("")));
}

// Fails the writes of chunk lines; with `cut_back_fails` also the cut back
// to the length before, which leaves the store refusing every write.
struct FailChunkLines : file_ops::Ops {
  // Off, the log can be cut back to its old length after a failed write and the store stays
  // usable; on, a half-written line could remain.
  bool cut_back_fails = false;
  file_ops::Ops& real = file_ops::system();
  int make_dir(const std::filesystem::path& d) override { return real.make_dir(d); }
  int create(const std::filesystem::path& f, mode_t m, file_ops::Create h) override { return real.create(f, m, h); }
  long write(int fd, std::string_view b) override {
    // Chunk lines are told apart by their "t" member, so nonce lines, which have "t":"n", still
    // get through. The match is on text and needs the log to write its JSON without spaces.
    // Failures are returned as a negative errno.
    if (b.find(R"("t":"c")") != std::string_view::npos) return -EIO;
    return real.write(fd, b);
  }
  int sync_file(int fd) override { return real.sync_file(fd); }
  int close(int fd) override { return real.close(fd); }
  int sync_dir(const std::filesystem::path& d) override { return real.sync_dir(d); }
  int rename(const std::filesystem::path& a, const std::filesystem::path& b) override { return real.rename(a, b); }
  int unlink(const std::filesystem::path& f) override { return real.unlink(f); }
  int read(const std::filesystem::path& f, std::string* out) override { return real.read(f, out); }
  int lock(int fd, int op) override { return real.lock(fd, op); }
  int sync_data(int fd) override { return real.sync_data(fd); }
  int truncate(int fd, off_t length) override { return cut_back_fails ? -EIO : real.truncate(fd, length); }
};

TEST_F(LanExchange, a_store_that_cannot_undo_a_write_refuses_until_recovered) {
  FailChunkLines failing;
  failing.cut_back_fails = true;
  // Opens the log while the real file operations are still in place, so the failure hits the push
  // and not the start.
  s();
  const Json body = w.request(remote, {.dir = Dir::push, .entries = {fx::entry(fx::entry_id(1), "draft",
                                                                               remote.device_id, 1)}});
  // The replacement is set for the store class, not for one store, and points at a local object.
  // It is taken back right after the one request, with no ASSERT in between that could leave the
  // test early and keep the pointer.
  lan_store::LanStore::ops().use(&failing);
  const auto r = send(body, true);
  lan_store::LanStore::ops().use(nullptr);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["reason"], "store-failed");
  const auto next = pull(remote, 0);
  // The file operations work again by now, and a pull writes no chunk; it is refused because the
  // store itself stays closed after the failed cut back.
  EXPECT_EQ(next.status, 500);
  EXPECT_EQ(next.body["reason"], "store-failed");
  {
    auto held = s().lock_store_slot();
    // Recovery is an explicit step under the store lock. The block ends the lock before the next
    // request.
    ASSERT_TRUE((*held)->store.recover(w.now));
  }
  EXPECT_EQ(pull(remote, 0).status, 200);
}

TEST_F(LanExchange, a_failed_append_keeps_the_nonce_and_stores_nothing) {
  FailChunkLines failing;
  s();
  const Json body = w.request(remote, {.dir = Dir::push, .entries = {fx::entry(fx::entry_id(1), "draft",
                                                                               remote.device_id, 1)}});
  lan_store::LanStore::ops().use(&failing);
  const auto r = send(body, true);
  lan_store::LanStore::ops().use(nullptr);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["reason"], "store-failed");
  // The nonce counts as used although the chunk was not stored, so the very same body can no
  // longer pass.
  EXPECT_EQ(send(body, true).body["reason"], "replay");
  // Sent again with a new nonce it is stored.
  Json retry = w.request(remote, {.dir = Dir::push, .entries = {fx::entry(fx::entry_id(1), "draft",
                                                                            remote.device_id, 1)}});
  // 200 and not 409: the failed push left no chunk that this one could be a duplicate of. It works
  // without a recovery because the cut back succeeded this time.
  EXPECT_EQ(send(retry, true).status, 200);
}

TEST_F(LanExchange, pages_hold_at_most_50_entries) {
  std::vector<Json> all;
  for (int i = 0; i < 120; ++i) all.push_back(fx::entry(fx::entry_id(100 + i), "notice-write", staff.device_id, i));
  // Chunks of 40 against pages of 50, so a page has to run across chunk borders: the first takes
  // the whole first chunk and ten entries of the second.
  for (int c = 0; c < 3; ++c) {
    store_entries(staff.device_id, std::vector<Json>(all.begin() + c * 40, all.begin() + (c + 1) * 40));
  }
  std::uint64_t cursor = 0;
  std::vector<Json> got;
  // 120 entries make pages of 50, 50 and 20, with the cursor going 0, 50, 100, 120. "more" is true
  // while entries remain behind the page.
  const std::vector<std::pair<std::size_t, bool>> pages = {{50, true}, {50, true}, {20, false}};
  for (const auto& [size, more] : pages) {
    const auto r = pull(remote, cursor);
    const auto page = open_page(remote, r);
    EXPECT_EQ(page.size(), size);
    EXPECT_EQ(r.body["more"], more);
    EXPECT_EQ(r.body["from"], cursor);
    got.insert(got.end(), page.begin(), page.end());
    cursor = r.body["next"];
  }
  // Joined together the pages give the list in its order, with no entry lost or repeated at a
  // border.
  EXPECT_EQ(got, all);
  EXPECT_EQ(cursor, 120u);
}

TEST_F(LanExchange, the_cursor_may_stand_at_the_end_but_not_beyond) {
  store_entries(staff.device_id, {fx::entry(fx::entry_id(1), "notice-write", staff.device_id, 1)});
  // With one entry stored, position 1 is the end of the log: a device that is up to date asks
  // exactly this and gets an empty page.
  const auto at_end = pull(remote, 1);
  EXPECT_EQ(at_end.status, 200);
  EXPECT_TRUE(at_end.body["sealed"].is_null());
  EXPECT_EQ(at_end.body["more"], false);
  EXPECT_EQ(at_end.body["next"], at_end.body["from"]);
  // Has to come before the next pull, while last_pull still holds the request that belongs to this
  // answer.
  open_page(remote, at_end);
  const auto beyond = pull(remote, 2);
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.body, Json({{"reason", "cursor"}}));
  // A cursor refused records no nonce: the same request after the log grew passes.
  store_entries(staff.device_id, {fx::entry(fx::entry_id(2), "notice-write", staff.device_id, 2)});
  // last_pull is the refused request with cursor 2. With two entries stored, 2 is now the end and
  // thus allowed; a recorded nonce would have turned it into a replay.
  EXPECT_EQ(send(last_pull, false).status, 200);
}

TEST_F(LanExchange, each_certificate_pulls_only_the_kinds_its_scopes_allow) {
  const std::vector<std::string> kinds = {"draft", "ticket-check", "key-request", "notice-write", "menu"};
  std::vector<Json> entries;
  for (std::size_t i = 0; i < kinds.size(); ++i)
    entries.push_back(fx::entry(fx::entry_id(i + 1), kinds[i], staff.device_id, static_cast<std::int64_t>(i)));
  // Stored directly and not pushed, since staff may not push "menu" and the log needs one entry of
  // that kind for the test.
  store_entries(staff.device_id, entries);
  auto kinds_of = [&](fx::Device& d) {
    std::vector<std::string> out;
    for (const auto& e : open_page(d, pull(d, 0))) out.push_back(e["kind"]);
    return out;
  };
  EXPECT_EQ(kinds_of(replica), (std::vector<std::string>{"draft", "ticket-check", "key-request", "notice-write"}));
  // The scanner may read "notice-write" as well as the "ticket-check" it is allowed to write; the
  // other kinds are left out of its page without an error.
  EXPECT_EQ(kinds_of(scanner), (std::vector<std::string>{"ticket-check", "notice-write"}));
  EXPECT_EQ(kinds_of(remote), (std::vector<std::string>{"draft", "ticket-check", "key-request", "notice-write"}));
}

TEST_F(LanExchange, an_entry_too_large_for_any_page_is_skipped_with_a_line) {
  store_entries(staff.device_id, {fx::entry(fx::entry_id(1), "notice-write", staff.device_id, 1,
                                            {{"pad", std::string(70000, 'x')}}),
                                  fx::entry(fx::entry_id(2), "notice-write", staff.device_id, 2)});
  // Captured around the pull alone, so the text looked at below belongs to this one request.
  testing::internal::CaptureStderr();
  const auto r = pull(remote, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const auto page = open_page(remote, r);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]["id"], fx::entry_id(2));
  // The skipped entry counts for the cursor: next is 2 with one entry delivered. A cursor held
  // before it would leave the device stuck there for good.
  EXPECT_EQ(r.body["next"], 2);
  // The line reports the size of the entry's own text, without the brackets of the page.
  const std::size_t size = fx::entry(fx::entry_id(1), "notice-write", staff.device_id, 1,
                                     {{"pad", std::string(70000, 'x')}})
                               .dump()
                               .size();
  EXPECT_NE(err.find("[lan] 64KiB 를 넘는 저장 항목을 건너뜀: 위치 0, " + std::to_string(size) + "바이트"),
            std::string::npos)
      << err;
}

TEST_F(LanExchange, a_page_ends_before_the_entry_that_would_pass_65536_bytes) {
  auto sized = [&](std::uint64_t n, std::size_t bytes) {
    Json e = fx::entry(fx::entry_id(n), "notice-write", staff.device_id, 1, {{"pad", ""}});
    // The size with an empty pad is taken off the wanted total, so the entry's text has exactly
    // that many bytes. The total must not be below this base, or the unsigned subtraction wraps
    // round.
    const std::size_t base = e.dump().size();
    e["data"]["pad"] = std::string(bytes - base, 'x');
    return e;
  };
  // Together with brackets and comma these make 70,003 bytes, over the limit of 65,536, while each
  // fits alone. The second entry is put off to the next page and not skipped.
  store_entries(staff.device_id, {sized(1, 60000), sized(2, 10000)});
  const auto first = pull(remote, 0);
  EXPECT_EQ(open_page(remote, first).size(), 1u);
  EXPECT_EQ(first.body["next"], 1);
  EXPECT_EQ(first.body["more"], true);
  const auto second = pull(remote, 1);
  EXPECT_EQ(open_page(remote, second).size(), 1u);
  EXPECT_EQ(second.body["next"], 2);
  EXPECT_EQ(second.body["more"], false);
  // An entry of exactly 65,534 bytes still fits a page of its own.
  store_entries(staff.device_id, {sized(3, 65534)});
  // 65,534 bytes and the two brackets give exactly 65,536, the largest page allowed.
  EXPECT_EQ(open_page(remote, pull(remote, 2)).size(), 1u);
}

// A nonce needs keeping only while a request with its ts could still be
// accepted; kept to the certificate's end, a busy device would fill its
// 20,000-nonce quota within hours.
TEST_F(LanExchange, nonces_are_kept_for_the_time_window_not_to_the_certificate_end) {
  // The request's time lies 200 s ahead of the desk's clock, so that the expiry checked below
  // shows whether it is counted from the request's time or from its arrival.
  const auto r = pull(remote, 0, {.ts = w.now.load() + 200'000});
  ASSERT_EQ(r.status, 200);
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  const Json& line = lines.back();
  EXPECT_EQ(line["t"], "n");
  EXPECT_EQ(line["n"], last_pull["nonce"]);
  EXPECT_EQ(line["d"], remote.device_id);
  EXPECT_EQ(line["at"], w.now.load());
  // The expiry is the request's own time plus 600 s: here 200,000 + 600,000, so 800,000 ms after
  // now. Counted from arrival it would end 200 s too early.
  EXPECT_EQ(line["x"], w.now.load() + 200'000 + 600'000);
  // Once past it, the book forgets the nonce.
  const std::string first = last_pull["nonce"];
  // One millisecond past that expiry.
  w.now += 800'001;
  ASSERT_EQ(pull(remote, 0).status, 200);
  auto held = s().lock_store_slot();
  EXPECT_FALSE((*held)->store.knows_nonce(first));
  // The one left is the nonce of the pull just made.
  EXPECT_EQ((*held)->store.live_nonces(), 1u);
}

TEST_F(LanExchange, a_replayed_request_is_refused_even_in_the_same_millisecond) {
  ASSERT_EQ(pull(remote, 0).status, 200);
  // The test's clock does not move between the two sendings, so the repeat is caught by its nonce
  // and not by its age.
  const auto again = send(last_pull, false);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, Json({{"reason", "replay"}}));
}

TEST_F(LanExchange, a_fifth_request_in_flight_is_busy) {
  // Sets the counter by hand as if four requests were running, which fills every place without
  // needing threads.
  s().in_flight = 4;
  const auto r = pull(remote, 0);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, Json({{"reason", "busy"}}));
  // A request turned away must leave the counter as it found it; a slip in either direction would
  // shift the limit for all later requests.
  EXPECT_EQ(s().in_flight.load(), 4u);
  // With three running one place is left, and the served request gives it back.
  s().in_flight = 3;
  EXPECT_EQ(send(w.request(remote, {.dir = Dir::pull}), false).status, 200);
  EXPECT_EQ(s().in_flight.load(), 3u);
}

TEST_F(LanExchange, a_desk_clock_behind_its_newest_nonce_refuses_until_it_catches_up) {
  w.now += 400'000;
  ASSERT_EQ(pull(remote, 0).status, 200);
  // Counted from the start, the newest nonce was recorded at 400,000 and the clock now shows
  // 99,999: 300,001 ms behind, one more than is tolerated.
  w.now -= 300'001;
  const auto r = pull(remote, 0);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body["reason"], "request-time");
  // Exactly 300 s behind is still served.
  w.now += 1;
  EXPECT_EQ(pull(remote, 0).status, 200);
  w.now += 300'000;
  EXPECT_EQ(pull(remote, 0).status, 200);
}

// The desk sits idle past a request's nonce, restarts (the reopened log
// forgets the nonce and compacts its line away) and its clock is then set
// back into that request's time window: the captured request must not pass
// again, though the newest nonce line was written long before the restart.
TEST_F(LanExchange, a_request_whose_nonce_was_forgotten_is_not_taken_again_after_the_clock_goes_back) {
  const std::int64_t t = w.now;
  // The nonce of this request expires at its ts plus 600 s, which is t + 300,000.
  ASSERT_EQ(pull(remote, 0, {.ts = t - 300'000}).status, 200);
  const Json captured = last_pull;
  w.now = t + 700'000;
  // Dropping the state and starting it again stands for the restart; the clock is already past the
  // expiry, so the reopened log no longer knows the nonce.
  w.state.reset();
  s();
  {
    auto held = s().lock_store_slot();
    ASSERT_FALSE((*held)->store.knows_nonce(captured["nonce"].get<std::string>()));
  }
  // Back into the window of the captured request's ts, and still within
  // 300 s of the newest nonce line (written at t).
  for (std::int64_t back : {t - 20'000, t}) {
    w.now = back;
    // At these two times the captured ts is 280 s and 300 s old, so its age alone would let it
    // through, and its nonce is unknown. What refuses it is that the desk remembers up to when
    // nonces were forgotten, hence "request-time" and not "replay".
    const auto again = send(captured, false);
    EXPECT_EQ(again.status, 403) << back;
    EXPECT_EQ(again.body, Json({{"reason", "request-time"}})) << back;
  }
  // Once the clock is again past the forgotten nonce's window, requests pass.
  w.now = t + 300'001;
  // One millisecond past t + 300,000, where the forgotten nonce expired: from here on the captured
  // request is too old by its own ts.
  EXPECT_EQ(pull(remote, 0).status, 200);
}

TEST_F(LanExchange, a_push_through_an_old_data_key_version_is_told_to_fetch_the_new_one) {
  // The device still holds keyVersion 1 after the desk rotated to 2.
  s();
  auto next = w.auth_now();
  // Just the version changes and the key bytes stay, so it is the version and not a failed seal
  // that gets the request refused.
  lan_keys::LanKeyRecord rotated = w.record;
  rotated.data_key.key_version = 2;
  // The new keys are swapped into the running state, with no restart in between.
  ASSERT_TRUE(s().replace_auth(lh::LanAuth::make(w.store.pub, w.store_id, rotated, w.list)));
  const auto r = push(remote, {fx::entry(fx::entry_id(1), "draft", remote.device_id, 1)});
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.body["reason"], "key-version");
}


// A device written apart from the desk (tests/oracle/lan_doc.mjs) signs the
// requests and computes the proofs it expects back.
TEST_F(LanExchange, requests_signed_by_an_independent_device_pass_and_its_proofs_match) {
  // Replaces the fixture's signature by one the outside device makes over sig_body. That document
  // is spelled out by the test and not taken from the desk's code, so both sides must agree on
  // every signed member.
  auto sign_as = [&](const fx::Device& d, Json body, const Json& sig_body) {
    const Json answer = oracle::run("lan_doc.mjs", {{"sign", Json::array({{{"sk", hex::encode(d.key.secret)},
                                                                            {"tag", "SABLEWICK-LAN-REQ-V2"},
                                                                            {"doc", sig_body.dump()}}})}});
    body["sig"] = answer["sign"][0]["sig"];
    return body;
  };
  const std::vector<Json> entries = {fx::entry(fx::entry_id(1), "draft", remote.device_id, 1, {{"t", "주문"}})};
  Json push_body = w.request(remote, {.dir = Dir::push, .entries = entries});
  // Members that do not apply to a direction are signed as null and not left out: a push has no
  // cursor. The sealed object enters through the hash of its canonical text.
  const Json push_sig = {{"v", 2},
                         {"dir", "push"},
                         {"storeId", w.store_id},
                         {"certId", remote.cert_id},
                         {"deviceId", remote.device_id},
                         {"keyVersion", 1},
                         {"nonce", push_body["nonce"]},
                         {"ts", push_body["ts"]},
                         {"chunkId", push_body["chunkId"]},
                         {"count", 1},
                         {"cursor", nullptr},
                         {"sealedHash", fx::sha_hex(fx::canonical(push_body["sealed"]))}};
  push_body = sign_as(remote, push_body, push_sig);
  const auto pushed = send(push_body, true);
  ASSERT_EQ(pushed.status, 200) << pushed.body;

  Json pull_body = w.request(staff, {.dir = Dir::pull});
  // The mirror image of the push: the cursor is set, while chunk id, count and sealed hash are
  // null.
  const Json pull_sig = {{"v", 2},          {"dir", "pull"},         {"storeId", w.store_id},
                         {"certId", staff.cert_id}, {"deviceId", staff.device_id}, {"keyVersion", 1},
                         {"nonce", pull_body["nonce"]}, {"ts", pull_body["ts"]}, {"chunkId", nullptr},
                         {"count", nullptr}, {"cursor", 0},           {"sealedHash", nullptr}};
  pull_body = sign_as(staff, pull_body, pull_sig);
  const auto pulled = send(pull_body, false);
  ASSERT_EQ(pulled.status, 200) << pulled.body;

  // The members both kinds of proof share. The nonce is that of the request, which ties each proof
  // to one exchange.
  auto base = [&](const fx::Device& d, const char* dir, const Json& body) {
    return Json{{"key", hex::encode(d.keys.proof.key)}, {"direction", dir},       {"keyVersion", 1},
                {"storeId", w.store_id},                {"certId", d.cert_id},    {"deviceId", d.device_id},
                {"nonce", body["nonce"]}};
  };
  Json push_ask = base(remote, "push", push_body);
  push_ask["chunkId"] = push_body["chunkId"];
  push_ask["count"] = 1;
  Json pull_ask = base(staff, "pull", pull_body);
  // A pull proof covers the whole answer: where the page starts and ends, whether more follows,
  // its id and its sealed content.
  pull_ask["cursor"] = 0;
  pull_ask["next"] = pulled.body["next"];
  pull_ask["more"] = pulled.body["more"];
  pull_ask["chunkId"] = pulled.body["chunkId"];
  pull_ask["sealed"] = pulled.body["sealed"];
  // Both proofs are asked for in one run and come back in the order asked, the push first.
  const Json proofs = oracle::run("lan_doc.mjs", {{"proof", Json::array({push_ask, pull_ask})}});
  EXPECT_EQ(pushed.body["proof"], proofs["proof"][0]);
  EXPECT_EQ(pulled.body["proof"], proofs["proof"][1]);
  // The log holds the one pushed entry, so the page runs from 0 to 1 and its id is the hash of
  // ["pull", device id, 0, 1].
  const Json chunk = oracle::run(
      "lan_doc.mjs", {{"canonical", Json::array({Json::array({"pull", staff.device_id, 0, 1}).dump()})}});
  EXPECT_EQ(pulled.body["chunkId"], fx::sha_hex(chunk["canonical"][0].get<std::string>()));
}


// The chunk id and the sealed hash as an independent device computes them,
// over entries whose canonical text has every awkward turn: members out of
// order, escapes, text beyond the Basic Multilingual Plane, negative and
// large integers, nesting.
// A compaction falls due: the requests only hand it over, once, and go on
// appending; the job then leaves the live nonce lines and nothing else.
TEST_F(LanExchange, a_due_compaction_runs_as_one_job_away_from_the_requests) {
  std::vector<std::function<void()>> jobs;
  // The runner just collects the jobs, so the test decides when the compaction runs and can look
  // at the time in between.
  s().use_runner([&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  {
    auto held = s().lock_store_slot();
    (*held)->store.set_compact_threshold(2);
  }
  // Each round writes one nonce line and then moves the clock 700 s, past the 600 s a nonce lives,
  // so both lines are stale at the end.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(pull(remote, 0).status, 200);
    w.now += 700'000;  // past the nonce's life
  }
  const std::size_t before = log_lines().size();
  ASSERT_EQ(pull(remote, 0).status, 200);  // finds two stale lines, no live one
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(pull(remote, 0).status, 200);
  // The second request finds the compaction still pending and must not hand over another one.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(s().compacting());
  // Both requests added their nonce lines while the job was waiting: 2 stale and 2 live make 4.
  EXPECT_EQ(log_lines().size(), before + 2);
  // Runs the job here on the test's own thread. It drops the two stale lines and keeps the two
  // live ones, which were written after it was handed over or at that moment.
  jobs.front()();
  EXPECT_FALSE(s().compacting());
  EXPECT_EQ(log_lines().size(), 2u);
  {
    auto held = s().lock_store_slot();
    EXPECT_EQ((*held)->store.stale_lines(), 0u);
  }
  ASSERT_EQ(pull(remote, 0).status, 200);
  // The log takes new lines after the compaction as before: 2 kept and 1 added.
  EXPECT_EQ(log_lines().size(), 3u);
}

TEST_F(LanExchange, a_chunk_named_by_an_independent_device_is_stored) {
  Json data = Json::object();
  // 9007199254740991 is 2^53 - 1, the largest integer up to which a JavaScript number is exact;
  // the other side runs on JavaScript.
  data["z"] = Json::array({-1, 9007199254740991LL, "탭\t줄\n\"따옴표\" \\ /"});
  data["a"] = {{"이모지", "🧾"}, {"ctl", std::string("\x01\x1f\x7f", 3)}, {"", nullptr}};
  data["B"] = Json::array({Json::object(), Json::array(), true, false});
  const std::vector<Json> entries = {fx::entry(fx::entry_id(1), "draft", remote.device_id, 1, data),
                                     fx::entry(fx::entry_id(2), "notice-write", remote.device_id, 2, {{"ü", "é"}})};
  // What names a pushed chunk: a fixed tag, the pushing device and the entries, in canonical form
  // and hashed. With the device in it, equal entries from two devices get different ids.
  const Json list = Json::array({"SABLEWICK-LAN-CHUNK-V1", remote.device_id, entries});
  const Json chunk_text = oracle::run("lan_doc.mjs", {{"canonical", Json::array({list.dump()})}});
  const std::string id = fx::sha_hex(chunk_text["canonical"][0].get<std::string>());

  Json body = w.request(remote, {.dir = Dir::push, .entries = entries, .chunk_id = id});
  // The canonical text of the sealed object comes from the outside device too, so a difference
  // between the two canonical forms would show as a refused signature.
  const Json sealed_text = oracle::run("lan_doc.mjs", {{"canonical", Json::array({body["sealed"].dump()})}});
  const Json sig_body = {{"v", 2},
                         {"dir", "push"},
                         {"storeId", w.store_id},
                         {"certId", remote.cert_id},
                         {"deviceId", remote.device_id},
                         {"keyVersion", 1},
                         {"nonce", body["nonce"]},
                         {"ts", body["ts"]},
                         {"chunkId", id},
                         {"count", 2},
                         {"cursor", nullptr},
                         {"sealedHash", fx::sha_hex(sealed_text["canonical"][0].get<std::string>())}};
  const Json signed_ = oracle::run("lan_doc.mjs", {{"sign", Json::array({{{"sk", hex::encode(remote.key.secret)},
                                                                          {"tag", "SABLEWICK-LAN-REQ-V2"},
                                                                          {"doc", sig_body.dump()}}})}});
  body["sig"] = signed_["sign"][0]["sig"];
  const auto pushed = send(body, true);
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  // The desk works out the same id from the opened entries, otherwise the push would be refused as
  // a chunk mismatch.
  EXPECT_EQ(pushed.body["chunkId"], id);
  EXPECT_EQ(open_page(staff, pull(staff, 0)), entries);
}

// Requests of several devices at once share one state: every push lands
// once, every nonce once, and the in-flight count returns to zero.
TEST_F(LanExchange, parallel_pushes_and_pulls_of_several_devices_all_land) {
  // Started before the threads, since s() would otherwise be free to start the desk twice.
  s();
  std::vector<fx::Device*> writers = {&remote, &staff};
  std::vector<std::vector<Json>> bodies(writers.size());
  for (std::size_t d = 0; d < writers.size(); ++d) {
    for (int i = 0; i < 20; ++i) {
      // The first writer gets ids 1000 to 1019, the second 2000 to 2019, so no two entries clash.
      const std::uint64_t id = 1000 * (d + 1) + static_cast<std::uint64_t>(i);
      bodies[d].push_back(w.request(*writers[d], {.dir = Dir::push, .entries = {fx::entry(fx::entry_id(id), "draft",
                                                                                      writers[d]->device_id, i)}}));
    }
  }
  std::vector<Json> pulls;
  // All requests are built beforehand on this thread; the threads share nothing but the desk and
  // lists they merely read.
  for (int i = 0; i < 20; ++i) pulls.push_back(w.request(replica, {.dir = Dir::pull}));
  std::atomic<int> ok{0}, busy{0}, other{0};
  auto run = [&](const std::vector<Json>& list, bool is_push) {
    for (const auto& b : list) {
      for (;;) {
        const auto r = lan_exchange::handle(s(), is_push, b.dump(), "10.0.0.2");
        // A busy answer records no nonce, so the same body may be sent again until it gets
        // through.
        if (r.status == 503 && r.body["reason"] == "busy") {
          ++busy;
          std::this_thread::yield();
          continue;
        }
        (r.status == 200 ? ok : other)++;
        break;
      }
    }
  };
  std::vector<std::thread> threads;
  // The lists are passed by reference and have to outlive the threads, which the join below makes
  // sure of.
  threads.emplace_back(run, std::cref(bodies[0]), true);
  threads.emplace_back(run, std::cref(bodies[1]), true);
  threads.emplace_back(run, std::cref(pulls), false);
  threads.emplace_back(run, std::cref(pulls), false);  // the same pulls again: replays
  for (auto& t : threads) t.join();
  // Four lists of 20 requests, each counted once when it gets an answer other than busy.
  EXPECT_EQ(ok.load() + other.load(), 80);
  // Whichever thread comes first with a pull is served and the other gets the refusal, so the
  // total is 20 whatever the order.
  EXPECT_EQ(other.load(), 20);  // each pull's second sending
  EXPECT_EQ(s().in_flight.load(), 0u);
  auto held = s().lock_store_slot();
  EXPECT_EQ((*held)->store.entry_count(), 40u);
  // 40 pushes and 20 distinct pulls. The clock stands still during the test, so none of the nonces
  // expires.
  EXPECT_EQ((*held)->store.live_nonces(), 60u);
}

}  // namespace
}  // namespace lan_exchange_test

#pragma GCC diagnostic pop
