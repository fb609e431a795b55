// The book of device offers and the approval plan, against a test store whose
// key comes from fixed bytes; codes against the device's own computation in
// tests/oracle/lan_offer_code.mjs, signatures with the document checker.
#include "lan/lan_pair.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lan/lan_keys.h"
#include "support/oracle.h"
#include "lan/plan_fixture.h"

namespace {

using namespace plan_fixture;

// A nonce is 32 lower-case hex characters and is compared as text, so the same value in upper case
// does not match.
constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";

struct LanPairBook : ::testing::Test {
  TestStore store;
  TestKey a{"device a"};
  TestKey b{"device b"};
  lan_pair::PairBook book;

  // Every test of this fixture starts with an empty offer opened at kNow, so times are written as
  // distances from that moment.
  void SetUp() override { book.open_with(store.id, std::string(kNonce), kNow); }

  // Fills in the right store id and nonce, so a test varies only the key, the name and the time.
  // The answer is the confirmation code or the word of the refusal.
  std::expected<std::string, std::string> hello(const TestKey& key, std::string_view name,
                                                std::int64_t at = kNow) {
    return book.hello(store.id, kNonce, key.pub, name, at);
  }
};

// ---- liveness ----

TEST_F(LanPairBook, hello_is_taken_only_while_the_offer_is_live_for_its_exact_store_and_nonce) {
  struct Case {
    const char* what;
    std::string store_id;
    std::string nonce;
    std::int64_t at;
    bool ok;
  };
  // The same hex value as kNonce in other letters, which shows that the book does not fold case.
  const std::string upper = "00112233445566778899AABBCCDDEEFF";
  const Case cases[] = {
      {"at the opening", store.id, std::string(kNonce), kNow, true},
      {"600,000 ms after", store.id, std::string(kNonce), kNow + 600'000, true},
      {"600,001 ms after", store.id, std::string(kNonce), kNow + 600'001, false},
      {"clock set back before the opening", store.id, std::string(kNonce), kNow - 1, false},
      {"nonce in upper case", store.id, upper, kNow, false},
      {"nonce one character short", store.id, std::string(kNonce.substr(1)), kNow, false},
      {"another store id", hash_text("another shop"), std::string(kNonce), kNow, false},
  };
  for (const auto& c : cases) {
    // A new book for each row, so no row meets a device that an earlier row has listed.
    lan_pair::PairBook fresh;
    fresh.open_with(store.id, std::string(kNonce), kNow);
    auto got = fresh.hello(c.store_id, c.nonce, a.pub, "폰", c.at);
    if (c.ok) {
      EXPECT_TRUE(got.has_value()) << c.what;
    } else {
      ASSERT_FALSE(got.has_value()) << c.what;
      // Wrong time, wrong nonce and wrong store id all give the same word, so the answer does not
      // tell the caller which of them failed.
      EXPECT_EQ(got.error(), "bad-offer") << c.what;
    }
  }
}

TEST_F(LanPairBook, a_new_offer_replaces_the_old_one_with_its_devices) {
  ASSERT_TRUE(hello(a, "폰"));
  // The second offer opens only 5 ms later, well inside the first one's 600,000 ms. The old nonce
  // therefore fails because it was replaced, not because it ran out.
  book.open_with(store.id, "ffeeddccbbaa99887766554433221100", kNow + 5);
  auto old_nonce = hello(a, "폰", kNow + 5);
  ASSERT_FALSE(old_nonce);
  EXPECT_EQ(old_nonce.error(), "bad-offer");
  // Opening also empties the list: the device that said hello under the old nonce is neither shown
  // nor waiting and has to say hello again.
  EXPECT_EQ(book.pending_view(kNow + 5), Json::array());
  EXPECT_FALSE(book.waiting(a.pub, kNow + 5));
}

// ---- hello ----

TEST_F(LanPairBook, hello_refuses_a_key_that_is_not_a_compressed_point_and_a_bad_name) {
  std::string upper = a.pub;
  // The cast to unsigned char is needed because toupper is undefined for negative char values. The
  // result names the same point, but the book takes a key in lower-case hex only.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto bad_key = book.hello(store.id, kNonce, upper, "폰", kNow);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error(), "bad-key");
  // Three spaces are trimmed to nothing, and an empty name is refused.
  auto bad_name = hello(a, "   ");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error(), "bad-name");
  // The offer is checked before the key.
  auto stale = book.hello(store.id, kNonce, upper, "폰", kNow + 600'001);
  EXPECT_EQ(stale.error(), "bad-offer");
}

TEST_F(LanPairBook, the_ninth_device_is_refused_while_the_eight_still_get_their_codes) {
  std::vector<TestKey> keys;
  std::vector<std::string> codes;
  // Nine keys for a list that holds eight: the first eight fill it and the last one meets the
  // limit.
  for (int i = 0; i < 9; ++i) keys.emplace_back("device " + std::to_string(i));
  for (int i = 0; i < 8; ++i) {
    auto code = hello(keys[i], "기기 " + std::to_string(i));
    ASSERT_TRUE(code) << i << " " << code.error();
    codes.push_back(*code);
  }
  auto ninth = hello(keys[8], "아홉째");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), "pair-full");
  // Device 3 is already listed, so the limit does not apply to it and it can ask again after a
  // lost answer. Its code is unchanged under a new name, because the code comes from the nonce and
  // the key alone.
  auto again = hello(keys[3], "다시");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, codes[3]);
}

TEST_F(LanPairBook, a_repeated_hello_renames_a_waiting_device_but_not_an_approved_one) {
  auto code = hello(a, "처음 이름");
  ASSERT_TRUE(code);
  ASSERT_EQ(*hello(a, "  바꾼 이름  "), *code);
  EXPECT_EQ(book.pending_view(kNow)[0]["name"], "바꾼 이름");

  // From here on a hello still returns the code but no longer touches the name, so the line keeps
  // the name it had when the approval was marked.
  ASSERT_TRUE(book.mark_approved(a.pub, Json{{"serial", 1}}));
  ASSERT_EQ(*hello(a, "승인 뒤 이름"), *code);
  EXPECT_EQ(book.pending_view(kNow)[0]["name"], "바꾼 이름");
}

// Two device keys whose codes for this nonce are equal (found by a search
// over nonces; the test checks the collision before relying on it).
TEST(LanPairCodes, a_device_whose_code_a_listed_device_already_shows_is_refused) {
  TestStore store;
  TestKey a{"device a"};
  TestKey b{"device b"};
  // This nonce fits only these two keys. If their labels or the way TestKey derives a key changes,
  // the assert below fails and a new nonce has to be searched for.
  const std::string nonce = "000000000000000000000000000167da";
  ASSERT_EQ(lan_pair::confirmation_code(nonce, a.pub), lan_pair::confirmation_code(nonce, b.pub));

  lan_pair::PairBook book;
  book.open_with(store.id, nonce, kNow);
  ASSERT_TRUE(book.hello(store.id, nonce, a.pub, "진짜 폰", kNow));
  auto twin = book.hello(store.id, nonce, b.pub, "진짜 폰", kNow);
  // The owner tells devices apart by their codes, and here the names are equal too. A second line
  // with the same code could not be told from the first, so the latecomer is refused.
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error(), "bad-key");
  // Also once the first device is approved: its line stays on the page.
  ASSERT_TRUE(book.mark_approved(a.pub, Json{{"serial", 1}}));
  EXPECT_EQ(book.hello(store.id, nonce, b.pub, "진짜 폰", kNow).error(), "bad-key");
  // The refused twin left no line behind, neither before nor after the approval.
  EXPECT_EQ(book.pending_view(kNow).size(), 1u);
}

// ---- names ----

TEST(LanPairNames, names_are_trimmed_bounded_and_free_of_control_characters) {
  struct Case {
    const char* what;
    std::string in;
    // Holds the cleaned name, or nullopt when the name must be refused.
    std::optional<std::string> out;
  };
  const std::string forty(40, 'x');
  const Case cases[] = {
      {"spaces around", "  카운터 폰  ", "카운터 폰"},
      {"Unicode spaces around", "\u3000\u00a0폰\u2003", "폰"},
      {"40 characters", forty, forty},
      {"41 characters", forty + "x", std::nullopt},
      {"a tab inside", "카운터\t폰", std::nullopt},
      {"U+007F inside", "카운터\x7f폰", std::nullopt},
      {"U+0085 inside", "카운터\u0085폰", std::nullopt},
      {"only spaces", "    ", std::nullopt},
      {"empty", "", std::nullopt},
      {"accents, Hangul and emoji", "Café 가게 📱", "Café 가게 📱"},
      {"markup stays as text", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
      {"not UTF-8", "\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lan_pair::clean_name(c.in), c.out) << c.what;
  // Characters, not bytes: 40 Hangul syllables (120 bytes) pass, 41 do not.
  std::string hangul;
  for (int i = 0; i < 40; ++i) hangul += "가";
  EXPECT_EQ(lan_pair::clean_name(hangul), hangul);
  // One syllable more is refused outright; a name that is too long is not cut to fit.
  EXPECT_EQ(lan_pair::clean_name(hangul + "가"), std::nullopt);
}

// ---- codes ----

TEST(LanPairCodes, the_code_is_the_digest_prefix_modulo_a_million_with_leading_zeros) {
  std::array<std::uint8_t, 32> d{};
  // The first four bytes are read as a big-endian number: 0x000F4240 is 1,000,000, and modulo a
  // million that leaves 0, printed as 000000. Read the other way round, the bytes would give
  // 071040.
  d[0] = 0x00, d[1] = 0x0F, d[2] = 0x42, d[3] = 0x40;
  EXPECT_EQ(lan_pair::code_of_digest(d), "000000");
  // 0xFFFFFFFF is 4,294,967,295, whose last six digits are 967295. The number has to be unsigned
  // for this; as a signed value it would be -1.
  d[0] = d[1] = d[2] = d[3] = 0xFF;
  EXPECT_EQ(lan_pair::code_of_digest(d), "967295");
  // A small remainder is padded to six digits, so the desk and the device show texts of equal
  // length.
  d[0] = 0, d[1] = 0, d[2] = 0, d[3] = 7;
  EXPECT_EQ(lan_pair::code_of_digest(d), "000007");
}

TEST(LanPairCodes, the_desk_derives_the_code_the_device_shows) {
  Json ask = Json::array();
  std::vector<std::pair<std::string, std::string>> inputs;
  for (int i = 0; i < 6; ++i) {
    TestKey key("code device " + std::to_string(i));
    // The hash text is cut to 32 characters, the length of a nonce, which gives six different
    // nonces that are the same in every run.
    std::string nonce = hash_text("nonce " + std::to_string(i)).substr(0, 32);
    inputs.emplace_back(nonce, key.pub);
    ask.push_back(Json{{"nonce", nonce}, {"key", key.pub}});
  }
  Json want = oracle::run("lan_offer_code.mjs", ask);
  // Checked before the loop, because the loop indexes the oracle's answer by the position of our
  // inputs.
  ASSERT_EQ(want.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(lan_pair::confirmation_code(inputs[i].first, inputs[i].second), want[i].get<std::string>()) << i;
  }
}

// ---- grant, waiting, marking, view ----

TEST_F(LanPairBook, the_grant_is_handed_out_until_the_offer_goes_stale) {
  ASSERT_TRUE(hello(a, "폰"));
  auto before = book.granted(store.id, kNonce, a.pub, kNow);
  // The answer has two layers. The outer one fails when the offer or the key is not accepted; the
  // inner one is empty while the device still waits for the owner. Waiting is therefore no error,
  // and a device can keep asking.
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->has_value());
  ASSERT_TRUE(book.waiting(a.pub, kNow));

  Json cert = {{"serial", 1}};
  ASSERT_TRUE(book.mark_approved(a.pub, cert));
  // The last millisecond of the window still hands out the certificate; one millisecond later the
  // same question gets bad-offer, approved or not.
  auto after = book.granted(store.id, kNonce, a.pub, kNow + 600'000);
  ASSERT_TRUE(after && after->has_value());
  EXPECT_EQ(**after, cert);
  EXPECT_FALSE(book.waiting(a.pub, kNow)) << "an approved device no longer waits";

  EXPECT_EQ(book.granted(store.id, kNonce, a.pub, kNow + 600'001).error(), "bad-offer");
  EXPECT_EQ(book.granted(store.id, kNonce, b.pub, kNow).error(), "bad-offer") << "a key that never said hello";
}

TEST_F(LanPairBook, a_stale_offer_still_takes_the_approval_mark_but_shows_nothing) {
  ASSERT_TRUE(hello(a, "폰"));
  EXPECT_FALSE(book.waiting(a.pub, kNow + 600'001));
  EXPECT_EQ(book.pending_view(kNow + 600'001), Json::array());
  // mark_approved takes no time, so an approval that finishes after the window has closed is still
  // recorded. It returns false for a key that is not listed and for a book that never had an
  // offer.
  EXPECT_TRUE(book.mark_approved(a.pub, Json{{"serial", 2}}));
  EXPECT_FALSE(book.mark_approved(b.pub, Json{{"serial", 3}}));
  lan_pair::PairBook empty;
  EXPECT_FALSE(empty.mark_approved(a.pub, Json{{"serial", 4}}));
}

TEST_F(LanPairBook, the_view_lists_each_device_with_its_fingerprint_in_order_of_arrival) {
  auto code_a = hello(a, "첫째");
  auto code_b = hello(b, "둘째");
  ASSERT_TRUE(code_a && code_b);
  // The second device is approved while the first still waits, so a view sorted by approval would
  // swap the two lines.
  ASSERT_TRUE(book.mark_approved(b.pub, Json{{"serial", 1}}));
  Json view = book.pending_view(kNow);
  ASSERT_EQ(view.size(), 2u);
  std::vector<std::string> keys;
  // The keys are gathered in the order they are stored, so this pins the order of the fields in
  // the view as well as their names.
  for (auto it = view[0].begin(); it != view[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "code", "fingerprint", "approved", "devicePubKey"}));
  EXPECT_EQ(view[0]["name"], "첫째");
  EXPECT_EQ(view[0]["code"], *code_a);
  // The fingerprint is the first eight characters of the device id, not of the public key.
  EXPECT_EQ(view[0]["fingerprint"], device_id(a).substr(0, 8));
  EXPECT_EQ(view[0]["approved"], false);
  EXPECT_EQ(view[0]["devicePubKey"], a.pub);
  EXPECT_EQ(view[1]["name"], "둘째");
  EXPECT_EQ(view[1]["approved"], true);
}

// ---- the dialog sentence ----

TEST(LanPairReason, the_dialog_names_the_first_sixteen_characters_and_the_code) {
  // The name has 18 characters and the sentence keeps the first 16, so the last two are gone. The
  // cut counts characters; a cut at 16 bytes would split the sixth syllable.
  EXPECT_EQ(lan_pair::approve_reason("가나다라마바사아자차카타파하가나다라", "004211"),
            "새 기기 「가나다라마바사아자차카타파하가나」 연결 허락 (확인 번호 004211) — 서명 2번을 한 번에 해요");
  EXPECT_EQ(lan_pair::approve_reason("폰", "123456"), "새 기기 「폰」 연결 허락 (확인 번호 123456) — 서명 2번을 한 번에 해요");
}

// ---- the approval plan ----

struct LanApprovePlan : ::testing::Test {
  TestStore store;
  TestKey device{"approved device"};

  // Builds a request that approve_plan accepts, with a revocation list one second old and neither
  // known certificates nor earlier keys. The failure cases each spoil one part of it.
  lan_pair::ApprovalInput input() const {
    lan_pair::ApprovalInput in;
    in.store_key = store.key.pub;
    in.store_id = store.id;
    in.list = store.list(1, {}, kNow - 1000);
    in.device_pub_key = device.pub;
    in.role = "remote";
    in.lifetime = lan_pair::kApprovalLifetimeMs;
    in.now = kNow;
    return in;
  }
};

TEST_F(LanApprovePlan, a_first_approval_issues_serial_one_and_a_record_whose_only_session_opens_for_the_device) {
  std::atomic<int> calls{0};
  auto in = input();
  auto got = lan_pair::approve_plan(in, store.key.signer(&calls));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(calls.load(), 2) << "one signature for the certificate, one for the envelope";

  const Json& cert = got->cert;
  EXPECT_TRUE(lan_cert::signed_by(lan_cert::kCertTag, cert, store.key.pub));
  EXPECT_EQ(cert["serial"], 1);
  EXPECT_EQ(cert["issuedAt"], kNow);
  EXPECT_EQ(cert["notAfter"], kNow + lan_pair::kApprovalLifetimeMs);
  EXPECT_EQ(cert["devicePubKey"], device.pub);
  // The new certificate must pass the device check at the very moment of issue, against the same
  // list that the plan was given.
  EXPECT_TRUE(lan_cert::verify_device_cert(cert, store.key.pub, kNow, in.list, {}));

  const auto& rec = got->keys;
  EXPECT_EQ(rec.data_key.key_version, 1u);
  EXPECT_EQ(rec.revocation_seq, 1u);
  // The record keeps the revocation list the approval was based on.
  EXPECT_EQ(rec.revocations, in.list);
  ASSERT_EQ(rec.sessions.size(), 1u);
  // Sessions are keyed by certificate id, not by device id; the device id is stored inside the
  // session.
  const auto& [cert_id, session] = *rec.sessions.begin();
  EXPECT_EQ(cert_id, store.cert_id(cert));
  EXPECT_EQ(session.device_id, device_id(device));
  EXPECT_EQ(session.cert_sig, cert["sig"]);
  ASSERT_TRUE(session.envelope);
  EXPECT_TRUE(lan_cert::signed_by(lan_cert::kDataKeyTag, *session.envelope, store.key.pub));
  EXPECT_TRUE(rec.check(store.key.pub, store.id));

  // Opened from the device's side, with its own secret and the store's public key. The keys that
  // come out must equal those in the record, otherwise desk and device would not share them.
  auto opened = lan_keys::open_data_key(*session.envelope, device.secret, store.key.pub);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data_key.key, rec.data_key.key);
  EXPECT_EQ(opened->session_key, session.key);
}

TEST_F(LanApprovePlan, the_new_serial_follows_the_largest_known_and_earlier_sessions_stay) {
  TestKey other{"other device"};
  auto in = input();
  // The known serials are 3 and 7, so the next is 8: the largest plus one, not the number of
  // certificates plus one, which would give 3.
  in.known_certs = {store.cert(other, 3, kNow - 1000), store.cert(other, 7, kNow - 500)};
  // An earlier approval of the same device supplies the record to build on.
  auto first = lan_pair::approve_plan(input(), store.key.signer());
  ASSERT_TRUE(first);
  in.keys = first->keys;
  auto got = lan_pair::approve_plan(in, store.key.signer());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->cert["serial"], 8);
  EXPECT_EQ(got->keys.data_key, first->keys.data_key) << "approval keeps the data key";
  // Both sessions belong to one device but to two certificates. A second approval adds a session
  // and does not replace the first.
  EXPECT_EQ(got->keys.sessions.size(), 2u);
  // The new record must also be accepted as a successor of the old one.
  EXPECT_EQ(got->keys.check_against(first->keys), lan_keys::Succession::accepted);
}

TEST_F(LanApprovePlan, each_failure_ends_the_plan_with_its_word) {
  TestKey stranger{"another store key"};
  TestKey other{"other device"};
  struct Case {
    const char* what;
    std::function<void(lan_pair::ApprovalInput&)> change;
    // The signer is part of the row because the last two failures come from signing, with an input
    // that is otherwise good.
    lan_cert::Signer signer;
    std::string word;
  };
  auto good = store.key.signer();
  // The limits are passed by a single millisecond: a list aged kDay + 1, a list 30,001 ms ahead,
  // and a lifetime of 2,592,000,001 ms where 30 days are 2,592,000,000. The bad device key has a
  // well-formed prefix and length, but its x lies above the field prime.
  const Case cases[] = {
      {"no list", [](auto& in) { in.list = nullptr; }, good, "list"},
      {"a list signed by another key", [&](auto& in) {
         // The list is properly signed, only by a key other than the store_key in the input.
         TestStore fake;
         fake.key = stranger;
         in.list = fake.list(1, {}, kNow);
       }, good, "list"},
      {"a list more than a day old", [&](auto& in) { in.list = store.list(1, {}, kNow - kDay - 1); }, good,
       "stale-revocation-list"},
      {"a list dated more than 30 s ahead", [&](auto& in) { in.list = store.list(1, {}, kNow + 30'001); }, good,
       "not-yet"},
      {"a known certificate of another store", [&](auto& in) {
         TestStore elsewhere;
         elsewhere.id = hash_text("another shop");
         in.known_certs = {elsewhere.cert(other, 1, kNow)};
       }, good, "history"},
      {"a known certificate with a broken signature", [&](auto& in) {
         Json cert = store.cert(other, 1, kNow);
         // Changed after signing: the signature was made over serial 1, so it no longer fits the
         // certificate.
         cert["serial"] = 2;
         in.known_certs = {cert};
       }, good, "history"},
      {"an unknown role", [](auto& in) { in.role = "owner"; }, good, "cert-shape"},
      {"a lifetime beyond 30 days", [](auto& in) { in.lifetime = 2'592'000'001; }, good, "cert-shape"},
      {"a device key off the curve", [](auto& in) { in.device_pub_key = "02" + std::string(64, 'f'); }, good,
       "cert-shape"},
      {"the signer fails", [](auto&) {}, failing_signer(), "sign"},
      {"the signer fails on the envelope", [](auto&) {}, [&] {
         // The count sits behind a shared_ptr because copies of the signer, in the table and in
         // the call, have to share it.
         auto count = std::make_shared<int>(0);
         auto inner = store.key.signer();
         return lan_cert::Signer([count, inner](const lan_cert::Digest& d) {
           // The first call signs the certificate and passes; the second, for the envelope, fails,
           // so the word is seal and not sign. The full expected type is spelled out because both
           // returns of the lambda must have the same type.
           if (++*count > 1) return std::expected<lan_cert::CompactSig, std::string>(std::unexpected("no"));
           return inner(d);
         });
       }(), "seal"},
  };
  for (const auto& c : cases) {
    auto in = input();
    c.change(in);
    auto got = lan_pair::approve_plan(in, c.signer);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.word) << c.what;
  }
}

}  // namespace
