// The shop device client against the desk's own code: the same canonical
// texts, signatures byte for byte, envelopes and chunks opened both ways, the
// same derived keys and proofs.
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <secp256k1.h>

#include "common/json.h"
#include "device_client.h"
#include "lan/lan_cert.h"
#include "lan/lan_keys.h"
#include "lan/lan_proof.h"
#include "lan/lan_seal.h"

namespace device_client_desk_test {
namespace {

using namespace device_client;

// Signs digests with one secret key as the store key's signer does: RFC 6979
// nonces, compact r then s.
lan_cert::Signer signer_of(const char* sk_hex) {
  // The key is decoded once and copied into the closure, so the signer stays usable after this
  // function has returned. The dereference takes the hex to be well formed, and the signing call
  // reads 32 bytes from it, so the text must have 64 digits.
  const auto sk = *hex::decode(sk_hex);
  return [sk](const lan_cert::Digest& d) -> std::expected<lan_cert::CompactSig, std::string> {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_ecdsa_signature sig;
    lan_cert::CompactSig out{};
    // The null nonce function selects the library's own deterministic nonce: the same key and
    // digest give the same 64 bytes on each call, and the byte comparisons in these tests rest on
    // that. The serialisation runs only if the signing succeeded, so an unset signature is not
    // written out.
    const bool ok = secp256k1_ecdsa_sign(ctx, &sig, d.data(), sk.data(), nullptr, nullptr) == 1 &&
                    secp256k1_ecdsa_signature_serialize_compact(ctx, out.data(), &sig) == 1;
    // Released before the result is looked at, so the failing path frees the context as well.
    secp256k1_context_destroy(ctx);
    if (!ok) return std::unexpected(std::string("sign"));
    return out;
  };
}

// The client's answer decides what is asked of the desk: where it gives a text the desk must write
// the same one, and where it gives none the desk must refuse.
TEST(DeviceClientAgainstDesk, both_write_the_same_canonical_text) {
  // Member order, escapes, empty containers and an empty key are covered, then the integer range:
  // 9007199254740991 is 2^53 - 1, the last value taken, and 9007199254740992 is one past it. The
  // last two inputs hold numbers in float form, one of them nested.
  const char* inputs[] = {
      R"({"b": 1, "a": [true, null, "x"]})", R"({"a":"B","B":"a","aa":{"\u00e9":"\u0001","z":[]}})",
      "[-9007199254740991,0,9007199254740991]", R"("\u007f\t\/\"\\ 한글 😀")", "[[[],{}],{\"\":null}]",
      "9007199254740992", "1.0", R"({"x":[1,{"y":1e3}]})"};
  Json ops = Json::array();
  for (const char* in : inputs) ops.push_back({{"do", "canonical"}, {"text", in}});
  // The answers come back in the order of the commands, so answers[i] belongs to inputs[i]. A
  // refused text still has to come as an "ok" answer without "text", because client() throws on an
  // answer that is not ok.
  const auto answers = client(ops);
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(inputs[i]);
    const auto value = lan_proof::parse_strict(inputs[i], 4096);
    // Parsing must succeed even for the texts that have no canonical form, so that a refusal below
    // comes from canonical_string and not from the parser.
    ASSERT_TRUE(value);
    const auto ours = lan_proof::canonical_string(*value);
    if (answers[i].contains("text")) {
      ASSERT_TRUE(ours) << ours.error();
      EXPECT_EQ(*ours, answers[i]["text"].get<std::string>());
    } else {
      EXPECT_FALSE(ours) << *ours;
    }
  }
}

// One body is signed by both sides with the same key, and each side then checks the document made
// by the other.
TEST(DeviceClientAgainstDesk, documents_signed_on_one_side_verify_on_the_other) {
  const std::string store_pub = pub_of(kStoreSk);
  const Json body = {{"v", 1}, {"storeId", kStoreId}, {"seq", 3}, {"revoked", Json::array()},
                     {"issuedAt", 1'700'000'000'000}, {"prunedBefore", 0}};
  const auto ours = lan_cert::sign_doc("SABLEWICK-DEVICE-REVOKE-V1", body, store_pub, signer_of(kStoreSk));
  ASSERT_TRUE(ours);
  // The desk's document goes into the batch twice: once to recover who signed it, once to be read
  // as a revocation list of this store.
  const auto answers = client(Json::array({
      {{"do", "sign_doc"}, {"tag", "SABLEWICK-DEVICE-REVOKE-V1"}, {"doc", body}, {"sk", kStoreSk}},
      {{"do", "signer_of"}, {"tag", "SABLEWICK-DEVICE-REVOKE-V1"}, {"doc", *ours}},
      {{"do", "check_list"}, {"doc", *ours}, {"storeKey", store_pub}, {"storeId", kStoreId}},
  }));
  // RFC 6979 on both sides: the same bytes.
  EXPECT_EQ(answers[0]["doc"], *ours);
  EXPECT_EQ(answers[1]["pub"], store_pub);
  EXPECT_EQ(answers[2]["info"]["seq"], 3);
  EXPECT_TRUE(lan_cert::signed_by("SABLEWICK-DEVICE-REVOKE-V1", answers[0]["doc"], store_pub));
  // The tag is part of the signed text, so a good signature on a revocation list must not pass as
  // one on a certificate, even with the right store key.
  EXPECT_FALSE(lan_cert::signed_by("SABLEWICK-DEVICE-CERT-V1", answers[0]["doc"], store_pub));

  const Json cert = cert_for(pub_of(kDeviceSk), "staff-pc", 7);
  const auto shaped = lan_cert::validate_cert_with(cert, true);
  ASSERT_TRUE(shaped);
  EXPECT_TRUE(lan_cert::signed_by("SABLEWICK-DEVICE-CERT-V1", cert, store_pub));
  // The id is worked out from the store id and the serial alone; 7 is the serial given to the
  // certificate above.
  EXPECT_EQ(lan_cert::device_cert_id(kStoreId, 7), one({{"do", "cert_id"}, {"storeId", kStoreId}, {"serial", 7}})["certId"]);
}

TEST(DeviceClientAgainstDesk, envelopes_open_both_ways_with_the_same_session_key) {
  const std::string store_pub = pub_of(kStoreSk);
  const Json cert = cert_for(pub_of(kDeviceSk));
  // Sixty-four '3' digits decode to 32 bytes of 0x33. The fixed-extent span below needs exactly 32
  // bytes, and the client gets the same key as hex text.
  const auto key_bytes = *hex::decode(std::string(64, '3'));
  const lan_seal::DataKey data_key(std::span<const std::uint8_t, 32>(key_bytes.data(), 32), 2);

  // The desk seals, the device opens.
  const auto sealed = lan_keys::seal_data_key_os(data_key, cert, store_pub, signer_of(kStoreSk));
  // An assertion and not an expectation, because the result is dereferenced from here on.
  ASSERT_TRUE(sealed);
  const Json opened = one({{"do", "open_envelope"}, {"envelope", sealed->envelope}, {"deviceSk", kDeviceSk},
                           {"storeKey", store_pub}, {"cert", cert}});
  EXPECT_EQ(opened["dataKey"], std::string(64, '3'));
  // The session key is not an input of the sealing call but comes out of it, so equality here
  // shows that the device reached the same one from the envelope.
  EXPECT_EQ(opened["session"], hex::encode(sealed->session_key.span()));
  EXPECT_EQ(opened["keyId"], sealed->envelope["keyId"]);

  // The device's sealing (as the desk would make it) opens at the desk's opener.
  const Json theirs = one({{"do", "seal_envelope"}, {"dataKey", std::string(64, '3')}, {"keyVersion", 2}, {"cert", cert},
                           {"storeSk", kStoreSk}});
  const auto device_sk = *hex::decode(kDeviceSk);
  // The desk's opener gets no certificate: the device's secret key and the store's public key are
  // enough for it.
  const auto back = lan_keys::open_data_key(theirs["envelope"], std::span<const std::uint8_t, 32>(device_sk.data(), 32), store_pub);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data_key, data_key);
  EXPECT_EQ(hex::encode(back->session_key.span()), theirs["session"]);
}

TEST(DeviceClientAgainstDesk, derived_keys_proofs_and_chunks_agree_both_ways) {
  // Each value is filled with a digit of its own ('c', 'd', '3', '5'), so swapping two of them by
  // mistake on one side would change the results.
  const std::string cert_id(64, 'c'), device_id(64, 'd');
  const auto data = *hex::decode(std::string(64, '3'));
  const auto sess = *hex::decode(std::string(64, '5'));
  const lan_seal::DataKey data_key(std::span<const std::uint8_t, 32>(data.data(), 32), 6);
  const lan_keys::Secret32 session(std::span<const std::uint8_t, 32>(sess.data(), 32));
  const auto keys = lan_keys::derive_lan_keys(data_key, session, kStoreId, cert_id);
  ASSERT_TRUE(keys) << keys.error();
  const Json derived = one({{"do", "derive"}, {"dataKey", std::string(64, '3')}, {"session", std::string(64, '5')},
                            {"storeId", kStoreId}, {"certId", cert_id}, {"keyVersion", 6}});
  // Both keys must agree here first: the client's commands below use its own derived keys while
  // the desk uses the ones in keys, so a difference would make the later comparisons fail too.
  EXPECT_EQ(derived["seal"], hex::encode(keys->seal.key));
  EXPECT_EQ(derived["proof"], hex::encode(keys->proof.key));

  // The "data" members are given with b before a, and one value is not ASCII, so member order and
  // UTF-8 take part in the chunk id and the sealed bytes.
  const Json entries = Json::array({{{"id", std::string(16, '1')}, {"kind", "notice-write"}, {"origin", device_id},
                                     {"seq", 0}, {"ts", 9}, {"data", {{"b", 1}, {"a", "한글"}}}}});
  const lan_proof::ProofBinding binding{kStoreId, cert_id, device_id};
  const Json bind = {{"storeId", kStoreId}, {"certId", cert_id}, {"deviceId", device_id}};
  const std::string nonce(32, '9');
  // This header and push_header must hold the same six values, one for the desk and one for the
  // client.
  const lan_seal::ChunkHeader push{kStoreId, cert_id, device_id, "push", std::string(64, 'e'), 0};
  const Json push_header = {{"storeId", kStoreId}, {"certId", cert_id}, {"deviceId", device_id},
                            {"dir", "push"}, {"chunkId", std::string(64, 'e')}, {"position", 0}};
  // Twenty-four bytes, which the client receives as 48 hex digits. Fixing the nonce is what lets
  // the two sealed chunks be compared whole.
  const std::array<std::uint8_t, 24> chunk_nonce{};
  const std::vector<Json> list(entries.begin(), entries.end());
  const auto desk_sealed = lan_seal::seal_chunk(list, keys->seal, push, chunk_nonce);
  ASSERT_TRUE(desk_sealed);

  // The desk's chunk had to be sealed first, since the batch both proves and opens it. The second
  // pull proof is the empty pull: from and next are both 3, and chunk id and sealed chunk are
  // null.
  const auto answers = client(Json::array({
      {{"do", "chunk_id"}, {"deviceId", device_id}, {"entries", entries}},
      {{"do", "push_proof"}, {"key", derived["proof"]}, {"keyVersion", 6}, {"binding", bind}, {"nonce", nonce},
       {"chunkId", std::string(64, 'e')}, {"count", 1}},
      {{"do", "pull_proof"}, {"key", derived["proof"]}, {"keyVersion", 6}, {"binding", bind}, {"nonce", nonce},
       {"from", 3}, {"next", 4}, {"more", false}, {"chunkId", std::string(64, 'e')}, {"sealed", *desk_sealed}},
      {{"do", "pull_proof"}, {"key", derived["proof"]}, {"keyVersion", 6}, {"binding", bind}, {"nonce", nonce},
       {"from", 3}, {"next", 3}, {"more", false}, {"chunkId", nullptr}, {"sealed", nullptr}},
      {{"do", "open_chunk"}, {"sealed", *desk_sealed}, {"key", derived["seal"]}, {"keyVersion", 6}, {"header", push_header}},
      {{"do", "seal_chunk"}, {"entries", entries}, {"key", derived["seal"]}, {"keyVersion", 6}, {"header", push_header},
       {"nonce", std::string(48, '0')}},
  }));
  EXPECT_EQ(answers[0]["chunkId"], *lan_seal::chunk_id_of(device_id, list));
  const std::span<const std::uint8_t, 32> proof_key(keys->proof.key);
  EXPECT_EQ(answers[1]["proof"], *lan_proof::push_proof_v2(proof_key, 6, binding, nonce, std::string(64, 'e'), 1));
  EXPECT_EQ(answers[2]["proof"], *lan_proof::pull_proof_v2(proof_key, 6, binding, nonce, 3, 4, false,
                                                           std::string(64, 'e'), *desk_sealed));
  // JSON null on the client's side stands against std::nullopt on the desk's; both must enter the
  // proof in the same way.
  EXPECT_EQ(answers[3]["proof"], *lan_proof::pull_proof_v2(proof_key, 6, binding, nonce, 3, 3, false, std::nullopt, std::nullopt));
  EXPECT_EQ(answers[4]["entries"], entries);
  // The same nonce, key and header: the same bytes, and they open at the desk.
  EXPECT_EQ(answers[5]["sealed"], *desk_sealed);
  const auto back = lan_seal::open_chunk(answers[5]["sealed"], keys->seal, push);
  ASSERT_TRUE(back);
  EXPECT_EQ(Json(*back), entries);
}


// Texts drawn at random (fixed seed): nesting, every escape, non-ASCII and
// astral characters, integers at and past the limits, floats. Both readings
// must agree on the text, or both refuse.
std::string random_text(std::mt19937_64& rng, int depth) {
  // Gives 0 to n - 1. Taking the remainder of the engine's output avoids the standard
  // distributions, whose results differ between libraries.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  static const char* pieces[] = {"a", "B", "aa", "\\\"", "\\\\", "\\n", "\\t", "\\u0001", "\\u001f", "\\u007f",
                                 "\\/", "é", "한", "😀", "\\ud83d\\ude00", " ", "~", "\\b", "\\f", "\\r"};
  auto string = [&] {
    std::string out = "\"";
    for (int i = pick(5); i > 0; --i) out += pieces[pick(static_cast<int>(std::size(pieces)))];
    return out + "\"";
  };
  // From depth 4 on, only kinds 0 to 4 are drawn, which hold no further values; this ends the
  // recursion.
  const int kind = depth > 3 ? pick(5) : pick(7);
  switch (kind) {
    case 0: return string();
    case 1: {
      // The values sit on both sides of the integer limits and include float forms. No outcome is
      // noted for them: the test asks only that both sides decide alike.
      static const char* numbers[] = {"0", "-1", "42", "9007199254740991", "-9007199254740991", "9007199254740992",
                                      "-9007199254740992", "18446744073709551615", "1.5", "1e3", "-0", "0.0"};
      return numbers[pick(static_cast<int>(std::size(numbers)))];
    }
    case 2: return pick(2) ? "true" : "false";
    case 3: return "null";
    // The remainder is 0 to 2000000, so the result runs from -1000000 to 1000000. The cast comes
    // before the subtraction because unsigned arithmetic would wrap below zero.
    case 4: return std::to_string(static_cast<std::int64_t>(rng() % 2000001) - 1000000);
    case 5: {
      std::string out = "[";
      // The count runs down, so i is 1 at the last element and no comma follows it: three elements
      // get commas at i = 3 and i = 2.
      for (int i = pick(4); i > 0; --i) out += random_text(rng, depth + 1) + (i > 1 ? "," : "");
      return out + "]";
    }
    default: {
      std::string out = "{";
      const int n = pick(4);
      for (int i = 0; i < n; ++i) {
        // Distinct keys: the position makes each one unique.
        out += "\"" + std::string(pieces[pick(static_cast<int>(std::size(pieces)))]) + std::to_string(i) + "\":" +
               random_text(rng, depth + 1) + (i + 1 < n ? "," : "");
      }
      return out + "}";
    }
  }
}

TEST(DeviceClientAgainstDesk, random_values_get_the_same_canonical_text) {
  std::mt19937_64 rng(20261220);
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back(random_text(rng, 0));
  Json ops = Json::array();
  for (const auto& t : texts) ops.push_back({{"do", "canonical"}, {"text", t}});
  // All 400 texts go in one batch, so the client is run once and not once per text.
  const auto answers = client(ops);
  int written = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const auto value = lan_proof::parse_strict(texts[i], 1 << 16);
    ASSERT_TRUE(value);
    const auto ours = lan_proof::canonical_string(*value);
    if (answers[i].contains("text")) {
      ++written;
      ASSERT_TRUE(ours) << ours.error();
      EXPECT_EQ(*ours, answers[i]["text"].get<std::string>());
    } else {
      EXPECT_FALSE(ours) << *ours;
    }
  }
  // The draw must exercise both outcomes to mean anything.
  EXPECT_GT(written, 100);
  // With the line above, 101 to 399 texts must have been written, so at least one must have been
  // refused.
  EXPECT_LT(written, 400);
}

}  // namespace
}  // namespace device_client_desk_test
