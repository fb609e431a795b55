// The LAN data key, its envelopes, the key record and the per-device keys,
// checked against a device's side written apart in tests/oracle/lan_keys.mjs
// wherever a value crosses to a device.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "lan/lan_keys.h"
#include "lan/lan_proof.h"
#include "lan_keys_fixture.h"
#include "support/oracle.h"

namespace lan_keys_test {
namespace {

namespace fx = lan_keys_fixture;
using lan_keys::KeyFault;
using lan_keys::LanKeyRecord;
using lan_keys::SealFailure;
using lan_keys::Succession;

// The first integer past the range in which a double tells all neighbours apart: 2^53 and 2^53 + 1
// become the same number in a JavaScript reader. The largest version allowed is therefore kTwo53 -
// 1.
constexpr std::uint64_t kTwo53 = 9007199254740992ULL;

std::string hex_of(const lan_seal::DataKey& key) { return hex::encode(key.key); }
std::string hex_of(const lan_keys::Secret32& key) { return hex::encode(key.bytes); }

}  // namespace

// ---- data key ----

TEST(LanDataKey, refuses_generations_outside_the_exact_json_integers) {
  struct Case {
    std::uint64_t version;
    bool ok;
  };
  // Both edges from both sides: 0 and 2^53 are refused, 1 and 2^53 - 1 are taken.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{kTwo53 - 1, true}, Case{kTwo53, false}}) {
    auto key = lan_keys::create_data_key(c.version);
    ASSERT_EQ(key.has_value(), c.ok) << c.version;
    if (c.ok) {
      EXPECT_EQ(key->key_version, c.version);
      EXPECT_FALSE(key->all_zero());
    } else {
      EXPECT_EQ(key.error(), "data-key: version");
    }
  }
}

TEST(LanDataKey, draws_again_while_all_zero_and_gives_up_after_the_eighth_draw) {
  // Seven zero draws followed by a good one: the eighth draw is still used, and the key must be
  // exactly its bytes.
  std::vector<std::vector<std::uint8_t>> seven(7, fx::filled(32, 0));
  seven.push_back(fx::filled(32, 0x5a));
  auto key = lan_keys::create_data_key_with(fx::scripted(seven), 1);
  ASSERT_TRUE(key);
  EXPECT_EQ(hex_of(*key), hex::encode(fx::filled(32, 0x5a)));

  std::vector<std::vector<std::uint8_t>> eight(8, fx::filled(32, 0));
  // A good value waits in ninth place. A loop that drew once more would succeed with it, so the
  // error proves that the limit is eight.
  eight.push_back(fx::filled(32, 0x5a));
  auto none = lan_keys::create_data_key_with(fx::scripted(eight), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "data-key: rng");
}

TEST(LanDataKey, a_moved_from_key_holds_only_zeros) {
  auto key = fx::data_key(0x77, 3);
  // Moving must wipe the source, or a second copy of the key would stay in memory after its owner
  // has handed it on.
  lan_seal::DataKey taken = std::move(key);
  EXPECT_TRUE(key.all_zero());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(taken.key[0], 0x77);

  // The same rule for Secret32. Looking at the last byte of the target shows that the whole key
  // was carried over, not just its start.
  lan_keys::Secret32 secret(fx::data_key(0x19, 1).key);
  lan_keys::Secret32 moved = std::move(secret);
  EXPECT_TRUE(secret.all_zero());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.bytes[31], 0x19);
}

// ---- key agreement and derivations against the device side ----

TEST(LanEnvelope, key_agreement_and_hkdf_match_noble) {
  // An ephemeral secret with both ends set, 42 at the front and 0b at the back, so that a
  // byte-order mistake changes the result.
  const auto eph = fx::keypair(0x0b, 0x42);
  const auto device = fx::keypair(0x21);
  const auto device_pub = *hex::decode(device.pub);
  // The key functions take arrays of exactly 33 bytes, so the decoded hex is copied into one.
  std::array<std::uint8_t, 33> dev{};
  std::ranges::copy(device_pub, dev.begin());
  const auto shared = lan_keys::ecdh_compressed(eph.secret, dev);
  ASSERT_TRUE(shared);

  std::array<std::uint8_t, 33> eph_pub{};
  std::ranges::copy(*hex::decode(eph.pub), eph_pub.begin());
  // Both keys come from one shared secret and one salt and differ only in the info text. The
  // ephemeral key is passed before the device key, and the salt keeps that order.
  const auto wrap = lan_keys::wrap_key_of(shared->bytes, eph_pub, dev);
  const auto session = lan_keys::session_key_of(shared->bytes, eph_pub, dev);
  ASSERT_TRUE(wrap && session);
  // Joining the two hex texts is the same as joining the bytes, which gives the 66-byte salt the
  // device side uses.
  const auto salt = eph.pub + device.pub;
  // data_key serves here only as a source of 32 known bytes; its version plays no part in the
  // derivation.
  const auto ikm32 = fx::data_key(0x13, 1);
  const auto salt32 = fx::data_key(0x14, 1);
  const std::string info = "any info";
  const auto h = lan_keys::hkdf32(ikm32.key, salt32.key,
                                  {reinterpret_cast<const std::uint8_t*>(info.data()), info.size()});
  ASSERT_TRUE(h);

  // All questions go to the device side in one run, and the answers come back in the order asked:
  // wrap key, session key, then the free-standing derivation.
  const Json answer = oracle::run(
      "lan_keys.mjs",
      {{"ecdh", Json::array({{{"sk", eph.secret_hex()}, {"pub", device.pub}}})},
       {"hkdf", Json::array({{{"ikm", hex::encode(shared->bytes)}, {"salt", salt},
                              {"info", hex::encode(std::string_view("SABLEWICK-DEVICE-DATA-KEY-V1"))}},
                             {{"ikm", hex::encode(shared->bytes)}, {"salt", salt},
                              {"info", hex::encode(std::string_view("SABLEWICK-LAN-SESSION-V1"))}},
                             {{"ikm", hex_of(ikm32)}, {"salt", hex_of(salt32)}, {"info", hex::encode(info)}}})}});
  EXPECT_EQ(hex::encode(shared->bytes), answer["ecdh"][0]);
  EXPECT_EQ(hex_of(*wrap), answer["hkdf"][0]);
  EXPECT_EQ(hex_of(*session), answer["hkdf"][1]);
  // This derivation uses a 32-byte salt and a plain info text, so hkdf32 is also checked away from
  // the two fixed labels.
  EXPECT_EQ(hex_of(*h), answer["hkdf"][2]);
}

TEST(LanEnvelope, key_agreement_refuses_bad_secrets_and_points) {
  const auto device = fx::keypair(0x21);
  std::array<std::uint8_t, 33> dev{};
  std::ranges::copy(*hex::decode(device.pub), dev.begin());
  // A valid secret lies from 1 to the curve order less 1. Zero and the order itself are the
  // nearest values outside on either side.
  const std::array<std::uint8_t, 32> zero{};
  std::array<std::uint8_t, 32> order{};
  std::ranges::copy(*hex::decode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"), order.begin());
  EXPECT_FALSE(lan_keys::ecdh_compressed(zero, dev));
  EXPECT_FALSE(lan_keys::ecdh_compressed(order, dev));

  const auto secret = fx::keypair(0x0b).secret;
  // The x bytes stay those of a real key and only the prefix is wrong: 04 announces 65 bytes, so
  // it is not allowed on a 33-byte key.
  auto uncompressed_prefix = dev;
  uncompressed_prefix[0] = 0x04;
  auto off_curve = dev;
  off_curve[0] = 0x02;
  std::ranges::fill(off_curve.begin() + 1, off_curve.end(), 0xff);  // x above the field prime
  EXPECT_FALSE(lan_keys::ecdh_compressed(secret, uncompressed_prefix));
  EXPECT_FALSE(lan_keys::ecdh_compressed(secret, off_curve));
}

TEST(LanEnvelope, key_id_and_per_device_keys_match_noble) {
  const auto key = fx::data_key(0x3c, 7);
  // The session key has other bytes than the data key (6d against 3c), so swapping the two
  // arguments would give other results than the device side.
  const lan_keys::Secret32 session(fx::data_key(0x6d, 1).key);
  const std::string cert_id = lan_cert::device_cert_id(fx::kStoreId, 10);
  auto id = lan_keys::key_id_of(fx::kStoreId, key);
  auto derived = lan_keys::derive_lan_keys(key, session, fx::kStoreId, cert_id);
  ASSERT_TRUE(id && derived);
  // Both derived keys carry the version of the data key they came from. A receiver can then tell
  // which generation a chunk or proof belongs to.
  EXPECT_EQ(derived->seal.key_version, 7u);
  EXPECT_EQ(derived->proof.key_version, 7u);

  const Json answer = oracle::run(
      "lan_keys.mjs",
      {{"keyId", Json::array({{{"storeId", fx::kStoreId}, {"keyVersion", 7}, {"dataKey", hex_of(key)}}})},
       {"derive", Json::array({{{"dataKey", hex_of(key)}, {"sessionKey", hex_of(session)},
                                {"storeId", fx::kStoreId}, {"certId", cert_id}, {"keyVersion", 7}}})}});
  EXPECT_EQ(*id, answer["keyId"][0]);
  EXPECT_EQ(hex_of(derived->seal), answer["derive"][0]["seal"]);
  EXPECT_EQ(hex_of(derived->proof), answer["derive"][0]["proof"]);
}

// ---- envelopes ----

TEST(LanEnvelope, a_sealed_envelope_is_byte_for_byte_the_device_sides) {
  const auto store = fx::keypair(0x51);
  const auto device = fx::keypair(0x22);
  const auto eph = fx::keypair(0x0d, 0x42);
  const Json cert = fx::certificate(store, device, 12);
  const auto key = fx::data_key(0x3c, 7);
  const auto nonce = fx::filled(24, 0xa7);
  // The order of the script matters: the sealer draws the ephemeral secret first and the nonce
  // second. A changed order of draws gives an envelope that no longer matches the device side.
  auto sealed = lan_keys::seal_data_key_with(fx::scripted({{eph.secret.begin(), eph.secret.end()}, nonce}), key,
                                             cert, store.pub, fx::signer_of(store));
  ASSERT_TRUE(sealed);

  const Json answer = oracle::run(
      "lan_keys.mjs", {{"sealEnvelope", Json::array({{{"dataKey", hex_of(key)}, {"keyVersion", 7},
                                                      {"cert", cert.dump()}, {"storeSk", store.secret_hex()},
                                                      {"ephSk", eph.secret_hex()}, {"nonce", hex::encode(nonce)}}})}});
  // Compares the serialized text, so member order counts along with the values. This works because
  // both random inputs are given and the signature is deterministic.
  EXPECT_EQ(sealed->envelope.dump(), answer["sealEnvelope"][0]["envelope"].get<std::string>());
  EXPECT_EQ(hex_of(sealed->session_key), answer["sealEnvelope"][0]["session"]);
}

TEST(LanEnvelope, the_device_opens_ours_and_we_open_the_devices) {
  const auto store = fx::keypair(0x51);
  const auto device = fx::keypair(0x23);
  const Json cert = fx::certificate(store, device, 13);
  const auto key = fx::data_key(0xc5, 2);
  // Real randomness this time, so the bytes cannot be predicted. The device side is asked to open
  // the envelope instead of building the same one.
  auto sealed = lan_keys::seal_data_key_os(key, cert, store.pub, fx::signer_of(store));
  ASSERT_TRUE(sealed);

  // The other direction uses another key and another version, so an answer from the wrong
  // direction cannot pass by chance.
  const auto other_key = fx::data_key(0x9e, 3);
  const Json answer = oracle::run(
      "lan_keys.mjs",
      {{"openEnvelope", Json::array({{{"envelope", sealed->envelope.dump()}, {"deviceSk", device.secret_hex()},
                                      {"storePub", store.pub}}})},
       {"sealEnvelope", Json::array({{{"dataKey", hex_of(other_key)}, {"keyVersion", 3}, {"cert", cert.dump()},
                                      {"storeSk", store.secret_hex()}, {"ephSk", fx::keypair(0x44, 0x07).secret_hex()},
                                      {"nonce", hex::encode(fx::filled(24, 0x01))}}})}});
  const Json& opened_there = answer["openEnvelope"][0];
  // The defaults keep a refused opening from throwing: the comparison fails on an empty text, and
  // the message prints what the device side answered.
  EXPECT_EQ(opened_there.value("dataKey", ""), hex_of(key)) << opened_there.dump();
  EXPECT_EQ(opened_there.value("keyVersion", 0), 2);
  EXPECT_EQ(opened_there.value("session", ""), hex_of(sealed->session_key));

  const Json theirs = Json::parse(answer["sealEnvelope"][0]["envelope"].get<std::string>());
  auto opened_here = lan_keys::open_data_key(theirs, device.secret, store.pub);
  ASSERT_TRUE(opened_here);
  EXPECT_EQ(opened_here->data_key, other_key);
  // Both ends must arrive at the same session key, though it is never written in the envelope;
  // each derives it from the key agreement.
  EXPECT_EQ(hex_of(opened_here->session_key), answer["sealEnvelope"][0]["session"]);

  // Not for another device's secret, nor under another store key.
  EXPECT_FALSE(lan_keys::open_data_key(theirs, fx::keypair(0x24).secret, store.pub));
  EXPECT_FALSE(lan_keys::open_data_key(theirs, device.secret, fx::keypair(0x52).pub));
}

TEST(LanEnvelope, two_envelopes_for_one_certificate_differ_but_share_the_key_id) {
  fx::Store s(1);
  auto a = lan_keys::seal_data_key_os(s.record.data_key, s.certs[0], s.store.pub, fx::signer_of(s.store));
  auto b = lan_keys::seal_data_key_os(s.record.data_key, s.certs[0], s.store.pub, fx::signer_of(s.store));
  ASSERT_TRUE(a && b);
  // A new ephemeral key and nonce are drawn for each envelope, so the ciphertext and the signature
  // differ as well. Equal values would mean that randomness was used twice.
  for (const char* key : {"eph", "nonce", "ct", "sig"}) EXPECT_NE(a->envelope[key], b->envelope[key]) << key;
  // The key id depends on the store id and the data key alone, so it names the same key in each
  // envelope that carries it.
  EXPECT_EQ(a->envelope["keyId"], b->envelope["keyId"]);
  EXPECT_NE(a->session_key, b->session_key);
}

TEST(LanEnvelope, an_envelope_whose_content_was_changed_does_not_open) {
  const auto store = fx::keypair(0x51);
  const auto device = fx::keypair(0x25);
  const Json cert = fx::certificate(store, device, 15);
  auto sealed = lan_keys::seal_data_key_os(fx::data_key(0x3c, 7), cert, store.pub, fx::signer_of(store));
  ASSERT_TRUE(sealed);
  // The untouched envelope opens, so the refusals in the loop come from the change and not from a
  // poor setup.
  ASSERT_TRUE(lan_keys::open_data_key(sealed->envelope, device.secret, store.pub));

  // Re-signed by the store, so only the sealing can tell.
  for (const char* key : {"keyVersion", "certId", "ct"}) {
    Json changed = sealed->envelope;
    // The version goes from 7 to 8, a valid number that is merely not the one sealed.
    if (changed[key].is_number())
      changed[key] = 8;
    else {
      std::string text = changed[key].get<std::string>();
      // Swaps the first character for another hex digit: "a3…" becomes "03…" and "03…" becomes
      // "13…". Length and alphabet stay right, so no shape check can be what refuses it.
      text[0] = text[0] == '0' ? '1' : '0';
      changed[key] = text;
    }
    changed = fx::sign(lan_cert::kDataKeyTag, changed, store);
    EXPECT_FALSE(lan_keys::open_data_key(changed, device.secret, store.pub)) << key;
  }
}

TEST(LanEnvelope, sealing_fails_with_the_kind_of_its_cause) {
  const auto store = fx::keypair(0x51);
  const auto device = fx::keypair(0x26);
  const Json cert = fx::certificate(store, device, 16);
  const auto key = fx::data_key(0x3c, 7);
  const auto good_signer = fx::signer_of(store);

  // The certificate itself stays properly signed, but a member outside the ten is not tolerated.
  Json eleven_keys = cert;
  eleven_keys["extra"] = 1;
  const lan_cert::Signer failing = [](const lan_cert::Digest&) -> std::expected<lan_cert::CompactSig, std::string> {
    return std::unexpected("no");
  };
  // Thirty-two bytes of ff lie above the curve order and are no valid secret. The script ends
  // after eight draws and the OS source would follow, so a ninth attempt would succeed and this
  // case would fail.
  const std::vector<std::vector<std::uint8_t>> no_scalar(8, fx::filled(32, 0xff));
  // Seven zero secrets and then a valid one. The nonce is drawn after that, from the OS source,
  // since the script is empty by then.
  auto seven_bad = std::vector<std::vector<std::uint8_t>>(7, fx::filled(32, 0));
  seven_bad.push_back(fx::filled(32, 0x09));

  // `got` is filled while the array is built, so every seal has run before the loop starts. `sign`
  // is compared only for cases whose kind is SealFailure::Kind::sign.
  struct Case {
    const char* name;
    std::expected<lan_keys::SealedKey, SealFailure> got;
    std::optional<SealFailure::Kind> kind;  // nothing: sealed
    lan_cert::SignFailure sign = lan_cert::SignFailure::shape;
  };
  Case cases[] = {
      {"certificate of another store key",
       lan_keys::seal_data_key_os(key, fx::certificate(fx::keypair(0x52), device, 16), store.pub, good_signer),
       SealFailure::Kind::certificate},
      {"certificate with an eleventh key", lan_keys::seal_data_key_os(key, eleven_keys, store.pub, good_signer),
       SealFailure::Kind::certificate},
      {"data key of zeros", lan_keys::seal_data_key_os(fx::data_key(0, 7), cert, store.pub, good_signer),
       SealFailure::Kind::key},
      {"keyVersion 0", lan_keys::seal_data_key_os(fx::data_key(1, 0), cert, store.pub, good_signer),
       SealFailure::Kind::key},
      {"keyVersion 2^53", lan_keys::seal_data_key_os(fx::data_key(1, kTwo53), cert, store.pub, good_signer),
       SealFailure::Kind::key},
      {"no valid ephemeral secret in eight draws",
       lan_keys::seal_data_key_with(fx::scripted(no_scalar), key, cert, store.pub, good_signer),
       SealFailure::Kind::key},
      // The data key is looked at before the certificate, the certificate
      // before the ephemeral secret.
      {"data key of zeros and a certificate of another store key",
       lan_keys::seal_data_key_os(fx::data_key(0, 7), fx::certificate(fx::keypair(0x52), device, 16), store.pub,
                                  good_signer),
       SealFailure::Kind::key},
      {"no valid ephemeral secret and a certificate with an eleventh key",
       lan_keys::seal_data_key_with(fx::scripted(no_scalar), key, eleven_keys, store.pub, good_signer),
       SealFailure::Kind::certificate},
      {"a valid ephemeral secret at the eighth draw",
       lan_keys::seal_data_key_with(fx::scripted(seven_bad), key, cert, store.pub, good_signer), std::nullopt},
      {"signer fails", lan_keys::seal_data_key_os(key, cert, store.pub, failing), SealFailure::Kind::sign,
       lan_cert::SignFailure::signer},
      {"signer holds another key",
       lan_keys::seal_data_key_os(key, cert, store.pub, fx::signer_of(fx::keypair(0x52))), SealFailure::Kind::sign,
       lan_cert::SignFailure::key_mismatch},
  };
  for (const auto& c : cases) {
    if (!c.kind) {
      EXPECT_TRUE(c.got) << c.name;
      continue;
    }
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error().kind, *c.kind) << c.name;
    // A sign failure carries a second reason, which keeps a signer that gave up apart from one
    // that signed with a key other than the store's.
    if (*c.kind == SealFailure::Kind::sign) {
      EXPECT_EQ(c.got.error().sign, c.sign) << c.name;
    }
  }
}

// ---- key record ----

namespace {

Json record_json(std::size_t sessions = 2) { return fx::Store(sessions).record.to_json(); }

// Gives a reference into `record`, so edits land in the caller's value. It needs at least one
// session, and it is no longer valid once "sessions" is replaced.
Json& first_session(Json& record) { return record["sessions"].begin().value(); }

}  // namespace

TEST(LanKeyRecordParse, refuses_every_damaged_record_and_takes_the_limits) {
  using Edit = std::function<void(Json&)>;
  const Json base = record_json();
  // The unedited record must be taken; without that, a refusal below would say nothing about its
  // edit.
  ASSERT_TRUE(LanKeyRecord::parse(base));
  // One byte over the limit. The case at the limit drops the first character and has 200.
  const std::string long_sig(201, 'x');
  // The ids are distinct and stand in the order of their counters, not sorted. That is fine for
  // parse, which leaves the comparison with the signed list to check().
  const auto many_ids = [](std::size_t n) {
    Json ids = Json::array();
    for (std::size_t i = 0; i < n; ++i) ids.push_back(fx::sha_hex(std::to_string(i)));
    return ids;
  };
  // Puts one session under n different certificate ids. The envelope is taken out first, which is
  // allowed and keeps 900 sessions small.
  const auto many_sessions = [](Json& r, std::size_t n) {
    Json one = first_session(r);
    one.erase("envelope");
    Json sessions = Json::object();
    for (std::size_t i = 0; i < n; ++i) sessions[fx::sha_hex("cert " + std::to_string(i))] = one;
    r["sessions"] = sessions;
  };
  struct Case {
    const char* name;
    Edit edit;
    bool ok;
  };
  // Each refused case changes one thing in a sound record, and limits are tried from both sides
  // where there are two. Capital letters are valid hex digits, yet ids and keys are taken in lower
  // case only, so that one value has one spelling.
  const std::vector<Case> cases = {
      {"an eighth key", [](Json& r) { r["extra"] = 0; }, false},
      {"no revocations", [](Json& r) { r.erase("revocations"); }, false},
      {"v 1", [](Json& r) { r["v"] = 1; }, false},
      {"v 2.0", [](Json& r) { r["v"] = 2.0; }, false},
      {"keyVersion 0", [](Json& r) { r["keyVersion"] = 0; }, false},
      {"keyVersion 2^53", [](Json& r) { r["keyVersion"] = kTwo53; }, false},
      {"keyVersion 2^53 - 1", [](Json& r) { r["keyVersion"] = kTwo53 - 1; }, true},
      {"dataKey of zeros", [](Json& r) { r["dataKey"] = std::string(64, '0'); }, false},
      {"dataKey in capitals", [](Json& r) { r["dataKey"] = std::string(64, 'C'); }, false},
      {"revocationSeq 0", [](Json& r) { r["revocationSeq"] = 0; }, false},
      {"revocations an array", [](Json& r) { r["revocations"] = Json::array(); }, false},
      {"session key of zeros", [](Json& r) { first_session(r)["key"] = std::string(64, '0'); }, false},
      {"session key in capitals", [](Json& r) { first_session(r)["key"] = std::string(64, 'A'); }, false},
      {"envelope a string", [](Json& r) { first_session(r)["envelope"] = "x"; }, false},
      {"a fifth session key", [](Json& r) { first_session(r)["extra"] = 1; }, false},
      {"no envelope", [](Json& r) { first_session(r).erase("envelope"); }, true},
      {"no deviceId", [](Json& r) { first_session(r).erase("deviceId"); }, false},
      {"deviceId in capitals", [](Json& r) { first_session(r)["deviceId"] = std::string(64, 'B'); }, false},
      {"certSig of 201 bytes", [&](Json& r) { first_session(r)["certSig"] = long_sig; }, false},
      {"certSig of 200 bytes", [&](Json& r) { first_session(r)["certSig"] = long_sig.substr(1); }, true},
      {"certSig empty", [](Json& r) { first_session(r)["certSig"] = ""; }, false},
      {"certificate id in capitals",
       [](Json& r) {
         // Copied before "sessions" is assigned, because first_session points into the object that
         // the assignment throws away.
         Json one = first_session(r);
         r["sessions"] = Json::object({{std::string(64, 'D'), one}});
       },
       false},
      {"certificate id of 63 characters",
       [](Json& r) {
         Json one = first_session(r);
         r["sessions"] = Json::object({{std::string(63, 'd'), one}});
       },
       false},
      {"900 sessions", [&](Json& r) { many_sessions(r, 900); }, true},
      {"901 sessions", [&](Json& r) { many_sessions(r, 901); }, false},
      {"900 revoked ids", [&](Json& r) { r["revokedAtRotation"] = many_ids(900); }, true},
      {"901 revoked ids", [&](Json& r) { r["revokedAtRotation"] = many_ids(901); }, false},
      {"a revoked id in capitals", [](Json& r) { r["revokedAtRotation"] = Json::array({std::string(64, 'E')}); },
       false},
  };
  for (const auto& c : cases) {
    // Every edit starts from the sound record, so one case cannot cause the result of the next.
    Json r = base;
    c.edit(r);
    EXPECT_EQ(LanKeyRecord::parse(r).has_value(), c.ok) << c.name;
  }
}

TEST(LanKeyRecordParse, writes_the_file_order_whatever_order_it_read) {
  fx::Store s(3);
  const Json written = s.record.to_json();
  // The same record with the keys of the record, of "sessions" and of each
  // session in reverse order.
  const auto reversed = [](const Json& object, int depth, const auto& self) -> Json {
    // Rebuilds the object with its names in reverse. The lambda is handed to itself as `self`
    // because it cannot refer to its own name.
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    std::ranges::reverse(keys);
    Json out = Json::object();
    for (const auto& key : keys) {
      const Json& value = object[key];
      // Depth 0 is the record, where only "sessions" is entered; depth 1 is the map of sessions,
      // where each one is entered; depth 2 is a session, whose values are copied as they are.
      // Envelopes and the revocation list therefore keep their own member order.
      const bool deeper = depth < 2 && value.is_object() && (depth == 1 || key == "sessions");
      out[key] = deeper ? self(value, depth + 1, self) : value;
    }
    return out;
  };
  const Json shuffled = reversed(written, 0, reversed);
  // Makes sure that the reversal shows in the text. If both dumps were equal, the comparison after
  // parsing would prove nothing.
  ASSERT_NE(shuffled.dump(), written.dump());
  auto parsed = LanKeyRecord::parse(shuffled);
  ASSERT_TRUE(parsed);
  const Json again = parsed->to_json();
  // The text has to come back exactly, which includes the signed documents: their member order was
  // not touched, and the writer must not touch it either.
  EXPECT_EQ(again.dump(), written.dump());

  std::vector<std::string> top_keys;
  for (const auto& item : again.items()) top_keys.push_back(item.key());
  EXPECT_EQ(top_keys, (std::vector<std::string>{"v", "keyVersion", "dataKey", "sessions", "revocationSeq",
                                                "revokedAtRotation", "revocations"}));
  std::vector<std::string> ids;
  for (const auto& item : again["sessions"].items()) {
    ids.push_back(item.key());
    std::vector<std::string> fields;
    for (const auto& f : item.value().items()) fields.push_back(f.key());
    EXPECT_EQ(fields, (std::vector<std::string>{"key", "deviceId", "certSig", "envelope"}));
  }
  EXPECT_TRUE(std::ranges::is_sorted(ids));
  EXPECT_EQ(ids.size(), 3u);
  // The digest of the record read from the shuffled file equals that of the first one, so the
  // order in a file does not affect the fingerprint.
  EXPECT_EQ(parsed->digest(), s.record.digest());
}

namespace {

// A store whose record is changed by `edit` after it was made.
std::expected<lan_cert::ListInfo, KeyFault> check_after(const std::function<void(fx::Store&)>& edit,
                                                        std::vector<std::string> revoked = {}) {
  // Each call builds its own store of two devices, so an edit can damage it freely. The edit runs
  // after signing and may replace signed parts as well as plain fields.
  fx::Store s(2, std::move(revoked));
  edit(s);
  return s.record.check(s.store.pub, fx::kStoreId);
}

void edit_envelope(fx::Store& s, const std::function<void(Json&)>& change, bool resign = true) {
  // Takes the session with the lowest certificate id, which need not be device 0. Its envelope
  // must be present, since the optional is dereferenced without a test.
  Json& env = *s.record.sessions.begin()->second.envelope;
  change(env);
  // Signing again keeps the signature good, so check() has to find the changed member itself. With
  // `resign` false the old signature stays and is the thing that no longer fits.
  if (resign) env = fx::sign(lan_cert::kDataKeyTag, env, s.store);
}

}  // namespace

TEST(LanKeyRecordCheck, names_the_first_fault_of_a_record) {
  const std::string revoked_a = fx::sha_hex("revoked a");
  const std::string revoked_b = fx::sha_hex("revoked b");
  // Two ids are the fewest for which a wrong order can be shown; Store sorts them, so reversing
  // always breaks the match.
  const std::vector<std::string> two = {revoked_a, revoked_b};
  struct Case {
    const char* name;
    std::expected<lan_cert::ListInfo, KeyFault> got;
    std::optional<KeyFault> fault;
  };
  // The order of the faults matters: the list is examined first, then the fields that must agree
  // with it, then sessions and envelopes. Each case leaves the earlier stages sound, so that the
  // named fault is the first one met.
  const Case cases[] = {
      {"a sound record", check_after([](fx::Store&) {}, two), std::nullopt},
      {"a session without envelope",
       check_after([](fx::Store& s) { s.record.sessions.begin()->second.envelope.reset(); }), std::nullopt},
      {"list signed by another key",
       check_after([](fx::Store& s) { s.record.revocations = fx::revocation_list(fx::keypair(0x52), 3, {}); }),
       KeyFault::list},
      {"list of another store",
       check_after([](fx::Store& s) {
         s.record.revocations = fx::revocation_list(s.store, 3, {}, fx::sha_hex("other store"));
       }),
       KeyFault::list},
      {"revocationSeq not the list's", check_after([](fx::Store& s) { s.record.revocation_seq = 4; }),
       KeyFault::meta},
      {"revoked ids in another order",
       check_after([](fx::Store& s) { std::ranges::reverse(s.record.revoked_at_rotation); }, two), KeyFault::meta},
      {"a revoked id missing", check_after([](fx::Store& s) { s.record.revoked_at_rotation.pop_back(); }, two),
       KeyFault::meta},
      {"a session of a revoked certificate",
       check_after(
           [](fx::Store& s) {
             // The list and the ids held in the record are changed together and the sequence stays
             // 3. List and fields therefore agree, and only the session of the revoked certificate
             // is left to complain about.
             const std::string id = s.cert_id(1);
             s.record.revocations = fx::revocation_list(s.store, 3, {id});
             s.record.revoked_at_rotation = {id};
           }),
       KeyFault::revoked_session},
      {"envelope of another certificate",
       check_after([](fx::Store& s) { edit_envelope(s, [&](Json& e) { e["certId"] = s.cert_id(5); }); }),
       KeyFault::envelope},
      {"envelope of another key version", check_after([](fx::Store& s) { s.record.data_key.key_version = 8; }),
       KeyFault::envelope},
      {"envelope of another store id",
       check_after([](fx::Store& s) { edit_envelope(s, [](Json& e) { e["storeId"] = fx::sha_hex("x"); }); }),
       KeyFault::envelope},
      {"envelope of another device",
       check_after([](fx::Store& s) { s.record.sessions.begin()->second.device_id = fx::sha_hex("device"); }),
       KeyFault::envelope},
      {"envelope whose device key is not its device id",
       check_after([](fx::Store& s) { edit_envelope(s, [](Json& e) { e["devicePubKey"] = fx::keypair(0x61).pub; }); }),
       KeyFault::envelope},
      {"envelope with a twelfth key",
       check_after([](fx::Store& s) { edit_envelope(s, [](Json& e) { e["extra"] = 1; }); }), KeyFault::envelope},
      {"envelope ct not 96 hex",
       check_after([](fx::Store& s) { edit_envelope(s, [](Json& e) { e["ct"] = std::string(94, 'a'); }); }),
       KeyFault::envelope},
      {"envelope not signed by the store",
       check_after([](fx::Store& s) { edit_envelope(s, [](Json& e) { e["nonce"] = std::string(48, '0'); }, false); }),
       KeyFault::envelope},
  };
  for (const auto& c : cases) {
    // Sound cases are only asked for success; the rest must fail with exactly the fault named,
    // since a refusal for another reason would hide a missing check.
    if (!c.fault) {
      EXPECT_TRUE(c.got) << c.name;
      continue;
    }
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error(), *c.fault) << c.name;
  }
  // A sound record answers its list.
  EXPECT_EQ(cases[0].got->seq, 3);
  EXPECT_EQ(cases[0].got->revoked.size(), 2u);
}

TEST(LanKeyRecordCheck, a_candidate_replaces_the_record_only_moving_forward) {
  const fx::Store s(2);
  // The record now in use: key version 7, revocation sequence 3 and two sessions. The cases are
  // judged against these values.
  const LanKeyRecord& in_force = s.record;
  struct Case {
    const char* name;
    std::function<void(LanKeyRecord&)> edit;
    Succession want;
  };
  // Within one key version a record may only grow: what is held must stay as it is, and sessions
  // or a higher sequence may be added. A higher version starts a new generation, and the old
  // content no longer binds it.
  const std::vector<Case> cases = {
      {"the same record", [](LanKeyRecord&) {}, Succession::accepted},
      {"a higher keyVersion with nothing else alike",
       [](LanKeyRecord& r) {
         // Version 8 follows 7, so neither the cleared sessions nor the fall of the sequence from
         // 3 to 1 counts as going back.
         r.data_key = fx::data_key(0x99, 8);
         r.sessions.clear();
         r.revocation_seq = 1;
       },
       Succession::accepted},
      {"a lower keyVersion", [](LanKeyRecord& r) { r.data_key.key_version = 6; }, Succession::rollback},
      {"another data key", [](LanKeyRecord& r) { r.data_key = fx::data_key(0x3d, 7); }, Succession::rollback},
      {"one more session",
       [&](LanKeyRecord& r) {
         // The entry is copied before the insertion and filed under a new id. That it belongs to
         // another certificate is not noticed here, because check_against only compares with the
         // record in force; envelopes are tested by check().
         lan_keys::SessionEntry extra = r.sessions.begin()->second;
         r.sessions[fx::sha_hex("new cert")] = extra;
       },
       Succession::accepted},
      {"a session dropped", [](LanKeyRecord& r) { r.sessions.erase(r.sessions.begin()); }, Succession::rollback},
      {"a session key changed", [](LanKeyRecord& r) { r.sessions.begin()->second.key.bytes[0] ^= 1; },
       Succession::rollback},
      {"a certSig changed", [](LanKeyRecord& r) { r.sessions.begin()->second.cert_sig += "x"; },
       Succession::rollback},
      {"an envelope replaced",
       [&](LanKeyRecord& r) {
         // The new envelope is valid and holds the same key for the same certificate, yet its
         // random parts differ. An envelope already in force may not be exchanged, so this counts
         // as a rollback.
         auto again = lan_keys::seal_data_key_os(r.data_key, s.certs[0], s.store.pub, fx::signer_of(s.store));
         r.sessions.at(s.cert_id(0)).envelope = again->envelope;
       },
       Succession::rollback},
      {"an envelope with its members in another order",
       [](LanKeyRecord& r) {
         // `held` refers to the envelope in the record, so the reordered copy is finished before
         // it is assigned over it. Envelopes are compared by content, which makes the order of
         // members irrelevant.
         const Json& held = *r.sessions.begin()->second.envelope;
         Json reordered = Json::object();
         for (auto it = held.rbegin(); it != held.rend(); ++it) reordered[it.key()] = it.value();
         r.sessions.begin()->second.envelope = reordered;
       },
       Succession::accepted},
      {"an envelope dropped", [](LanKeyRecord& r) { r.sessions.begin()->second.envelope.reset(); },
       Succession::rollback},
      {"a lower revocationSeq", [](LanKeyRecord& r) { r.revocation_seq = 2; }, Succession::rollback},
      {"a higher revocationSeq", [](LanKeyRecord& r) { r.revocation_seq = 4; }, Succession::accepted},
  };
  for (const auto& c : cases) {
    // The candidate starts as a full copy, so whatever an edit leaves alone is equal to the record
    // in force.
    LanKeyRecord candidate = in_force;
    c.edit(candidate);
    EXPECT_EQ(candidate.check_against(in_force), c.want) << c.name;
  }
}

TEST(LanKeyRecordCheck, the_fingerprint_follows_every_part_of_the_record) {
  const fx::Store s(2);
  const auto base = s.record.digest();
  // A copy has the same digest, so the value depends on the content and not on the object it is
  // taken from.
  EXPECT_EQ(LanKeyRecord(s.record).digest(), base);

  // Key bytes, version, session key, set of sessions, sequence and signed list are changed one at
  // a time. A part left out of the digest would let two different records pass for the same one.
  const std::vector<std::function<void(LanKeyRecord&)>> edits = {
      [](LanKeyRecord& r) { r.data_key.key[5] ^= 1; },
      [](LanKeyRecord& r) { r.data_key.key_version += 1; },
      [](LanKeyRecord& r) { r.sessions.begin()->second.key.bytes[0] ^= 1; },
      [](LanKeyRecord& r) { r.sessions.erase(r.sessions.begin()); },
      [](LanKeyRecord& r) { r.revocation_seq += 1; },
      [](LanKeyRecord& r) { r.revocations["seq"] = 4; },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    LanKeyRecord r = s.record;
    edits[i](r);
    EXPECT_NE(r.digest(), base) << i;
  }

  // The fingerprint as a device-independent text: tag, zero byte, canonical JSON.
  const auto canonical = lan_proof::canonical_string(s.record.to_json());
  ASSERT_TRUE(canonical);
  std::string text = "SABLEWICK-LAN-KEYS-FP-V1";
  // Added as a character of its own, because appending a string literal would stop at the zero
  // byte and leave the separator out.
  text.push_back('\0');
  text += *canonical;
  EXPECT_EQ(base, digest::sha256(text));

  // Without a canonical form nothing follows the zero byte.
  LanKeyRecord odd = s.record;
  // A fraction has no place in the canonical form, so canonical_string gives nothing for this
  // record. The digest is then that of the tag and the zero byte alone, and digest() still returns
  // a value instead of failing.
  odd.revocations["seq"] = 3.5;
  std::string bare = "SABLEWICK-LAN-KEYS-FP-V1";
  bare.push_back('\0');
  EXPECT_EQ(odd.digest(), digest::sha256(bare));
}

// ---- per-device keys ----

TEST(LanDerivedKeys, each_binding_gives_other_keys) {
  const auto key = fx::data_key(0x3c, 7);
  const lan_keys::Secret32 session(fx::data_key(0x6d, 1).key);
  const std::string cert = lan_cert::device_cert_id(fx::kStoreId, 10);
  const auto base = lan_keys::derive_lan_keys(key, session, fx::kStoreId, cert);
  ASSERT_TRUE(base);
  // Sealing and proof keys must differ even for the same input, so that a value made for one use
  // means nothing in the other.
  EXPECT_NE(base->seal, base->proof);

  // The key bytes are the same and only the version goes from 7 to 8, which shows that the number
  // itself enters the derivation.
  const auto other_version = lan_keys::derive_lan_keys(fx::data_key(0x3c, 8), session, fx::kStoreId, cert);
  const auto other_store = lan_keys::derive_lan_keys(key, session, fx::sha_hex("other"), cert);
  // Two certificates of one device: another serial, the same session key.
  const auto other_cert =
      lan_keys::derive_lan_keys(key, session, fx::kStoreId, lan_cert::device_cert_id(fx::kStoreId, 11));
  // Both derived keys have to change with each binding. Comparing the bytes matters, since the
  // version carried in the key would make the first pair unequal on its own.
  for (const auto* other : {&other_version, &other_store, &other_cert}) {
    ASSERT_TRUE(*other);
    EXPECT_NE(hex_of((*other)->seal), hex_of(base->seal));
    EXPECT_NE(hex_of((*other)->proof), hex_of(base->proof));
  }
}

TEST(LanDerivedKeys, refuses_unusable_keys_and_bindings) {
  const auto key = fx::data_key(0x3c, 7);
  const lan_keys::Secret32 session(fx::data_key(0x6d, 1).key);
  // A Secret32 made without a value holds zeros, which stands for a session key that was never
  // set.
  const lan_keys::Secret32 zero_session;
  const std::string cert = lan_cert::device_cert_id(fx::kStoreId, 10);
  // The same id in capitals names the same bytes, but the binding uses the text. Accepting both
  // spellings would give one certificate two sets of keys.
  std::string upper = cert;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    const char* name;
    std::expected<lan_keys::LanDerivedKeys, std::string> got;
    const char* error;
  };
  // Two errors are kept apart: "lan-key: key" for a key that is zero or has a version out of
  // range, and "lan-key: bind" for a store or certificate id that is not 64 lower-case hex
  // characters.
  const Case cases[] = {
      {"session key of zeros", lan_keys::derive_lan_keys(key, zero_session, fx::kStoreId, cert), "lan-key: key"},
      {"data key of zeros", lan_keys::derive_lan_keys(fx::data_key(0, 7), session, fx::kStoreId, cert),
       "lan-key: key"},
      {"keyVersion 0", lan_keys::derive_lan_keys(fx::data_key(1, 0), session, fx::kStoreId, cert), "lan-key: key"},
      {"keyVersion 2^53", lan_keys::derive_lan_keys(fx::data_key(1, kTwo53), session, fx::kStoreId, cert),
       "lan-key: key"},
      {"certificate id in capitals", lan_keys::derive_lan_keys(key, session, fx::kStoreId, upper), "lan-key: bind"},
      {"store id of 63 characters", lan_keys::derive_lan_keys(key, session, fx::kStoreId.substr(1), cert),
       "lan-key: bind"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error(), c.error) << c.name;
  }
  // 2^53 - 1 is the last version allowed, so the refusal of 2^53 above is the edge itself and not
  // a lower limit.
  const auto at_limit = lan_keys::derive_lan_keys(fx::data_key(1, kTwo53 - 1), session, fx::kStoreId, cert);
  EXPECT_TRUE(at_limit);
}

}  // namespace lan_keys_test
