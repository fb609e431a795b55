// The shop device client (tests/oracle/lan_device.mjs) that the end-to-end
// tests drive in place of a phone, against the texts of the wire format and
// bitcoinjs-message, so that it can be trusted as a second reading of them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "device_client.h"

namespace device_client_test {
namespace {

using namespace device_client;

// ---------------------------------------------------------------- the texts

TEST(DeviceClient, canonical_text_follows_the_written_rules) {
  struct Case {
    const char* input;
    const char* canonical;  // nullptr: refused with "canonical"
  };
  // Members are ordered by their bytes: B (0x42) before a (0x61) before aa, and é (0xC3 0xA9)
  // after z (0x7A). U+001F stays escaped while U+007F is written as the raw byte. A single float
  // refuses the whole text, however deep it lies.
  const Case cases[] = {
      {R"({"b": 1, "a": [true, null, "x"]})", R"({"a":[true,null,"x"],"b":1})"},
      {"[9007199254740991,-9007199254740991]", "[9007199254740991,-9007199254740991]"},
      {"9007199254740992", nullptr},
      {"18446744073709551615", nullptr},
      {"1.0", nullptr},
      {"1e3", nullptr},
      {R"({"x":[1,{"y":0.5}]})", nullptr},
      {R"("\t\n\u0001é/")", "\"\\t\\n\\u0001\xC3\xA9/\""},
      {R"("\b\f\r\u001f\u007f\"\\")", "\"\\b\\f\\r\\u001f\x7F\\\"\\\\\""},
      {R"({"a":1,"B":2,"aa":3})", R"({"B":2,"a":1,"aa":3})"},
      {R"({"é":1,"z":2})", "{\"z\":2,\"\xC3\xA9\":1}"},
  };
  Json ops = Json::array();
  for (const auto& c : cases) ops.push_back({{"do", "canonical"}, {"text", c.input}});
  const auto answers = client(ops);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].input);
    if (cases[i].canonical) {
      // The "?" default turns a missing "text" into an ordinary mismatch instead of an exception,
      // so the remaining cases still run.
      EXPECT_EQ(answers[i].value("text", "?"), cases[i].canonical);
    } else {
      // The refusal is an answer with "ok" set and the reason in "error"; with "ok" false,
      // client() would have thrown for the whole batch.
      EXPECT_EQ(answers[i].value("error", "?"), "canonical") << answers[i].dump();
    }
  }
}

// 0x16, "Dirad Signed Message:", a line feed, the compact size, the text.
TEST(DeviceClient, message_hash_carries_the_prefix_and_a_compact_length) {
  // The lengths are the edges of the compact size: 252 is the last that fits in one byte, 253 the
  // first that needs the 0xFD marker and two bytes.
  for (const std::size_t n : {std::size_t{0}, std::size_t{252}, std::size_t{253}}) {
    const std::string text(n, 'm');
    // The byte 0x16 is 22, the length of the prefix text with its line feed. It stands in a
    // literal of its own because the D after it is a hex digit and would be read as part of the
    // escape.
    std::string bytes = std::string("\x16") + "Dirad Signed Message:" + "\n";
    if (n < 253) {
      bytes += static_cast<char>(n);
    } else {
      bytes += "\xFD";
      // Low byte first: 253 is written as FD FD 00.
      bytes += static_cast<char>(n & 0xff);
      bytes += static_cast<char>(n >> 8);
    }
    bytes += text;
    // The hash is SHA-256 applied twice. The second round takes the 32 raw bytes with an explicit
    // length, since a digest may contain zero bytes.
    const auto once = digest::sha256(bytes);
    const std::string expected = hex::encode(digest::sha256(std::string_view(reinterpret_cast<const char*>(once.data()), 32)));
    EXPECT_EQ(one({{"do", "message_hash"}, {"text", text}})["hash"], expected) << n;
  }
}

TEST(DeviceClient, signatures_are_byte_identical_with_bitcoinjs_message) {
  // The members are out of order and a stale "sig" is present, so the test sees both the sorting
  // for the hash and the replacement of the signature.
  const Json doc = {{"b", 2}, {"a", "x"}, {"sig", "old"}};
  const auto answers = client(Json::array({{{"do", "sign_doc"}, {"tag", "SABLEWICK-LAN-REQ-V2"}, {"doc", doc}, {"sk", kDeviceSk}},
                                           {{"do", "body_hash"}, {"doc", doc}}}));
  const Json& signed_doc = answers[0]["doc"];
  // The body is {"a":"x","b":2}: the old "sig" is left out and replaced, last.
  EXPECT_EQ(answers[1]["hash"], sha_hex(R"({"a":"x","b":2})"));
  ASSERT_EQ(signed_doc.size(), 3u);
  // Sorting affects only the text that is hashed; the returned document keeps its members in the
  // order given, b before a.
  EXPECT_EQ(signed_doc.items().begin().key(), "b");
  EXPECT_NE(signed_doc["sig"], "old");
  EXPECT_EQ(std::prev(signed_doc.end()).key(), "sig");
  // What gets signed is not the document but this text: the tag, a line feed, and the hash of the
  // body without "sig".
  const std::string text = "SABLEWICK-LAN-REQ-V2\nsha256:" + sha_hex(R"({"a":"x","b":2})");
  // This goes to another script and not through client(), so the expected signature does not come
  // from the code under test.
  const Json theirs = oracle::run("message.mjs", {{"prefix", "\x16" "Dirad Signed Message:\n"},
                                                  {"sign", {{{"message", text}, {"privkey", kDeviceSk}}}}});
  EXPECT_EQ(signed_doc["sig"], theirs["signatures"][0]);
}

// Signatures a lax reader would take: each one must be refused.
TEST(DeviceClient, refuses_signatures_that_are_not_the_one_canonical_form) {
  const Json signed_doc = one({{"do", "sign_doc"}, {"tag", "T"}, {"doc", {{"a", 1}}}, {"sk", kDeviceSk}})["doc"];
  const std::string sig = signed_doc["sig"];
  // Decoded through the client's own reading would prove nothing; the bytes
  // are taken apart here with the Base64 alphabet.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each character adds six bits, and a byte is taken whenever eight are there: after two
  // characters twelve bits are held, one byte leaves and four bits stay. Older bits remain higher
  // up in acc, and the cast to one byte drops them.
  auto decode = [&](const std::string& s) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
      if (c == '=') break;
      acc = (acc << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<std::uint8_t>(acc >> bits));
      }
    }
    return out;
  };
  // Full groups of three bytes, then a rest of two with one '='. A signature has 65 bytes, 21
  // groups and a rest of two, which makes 88 characters.
  auto encode = [&](const std::vector<std::uint8_t>& b) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < b.size(); i += 3) {
      const std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
      for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
    }
    if (b.size() - i == 2) {
      const std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += kAlphabet[(v >> 6) & 63];
      out += '=';
    }
    return out;
  };
  const auto bytes = decode(sig);
  // One header byte, then r in bytes 1 to 32 and s in bytes 33 to 64; the offsets below depend on
  // this layout.
  ASSERT_EQ(bytes.size(), 65u);
  // The round trip proves both helpers before they are used to build altered forms; otherwise a
  // form might be refused only for being badly encoded.
  ASSERT_EQ(encode(bytes), sig);

  // n - s with the other recovery id recovers the same key: the high-S twin.
  static constexpr std::array<std::uint8_t, 32> kOrder = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
      0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  auto high = bytes;
  int borrow = 0;
  // Long subtraction on big-endian bytes, so it starts at the last one and carries the borrow
  // forward. If the last byte of s is 0x50, 0x41 - 0x50 is -15: 241 is stored and 1 is borrowed
  // from the next byte.
  for (int i = 31; i >= 0; --i) {
    int v = kOrder[i] - bytes[33 + i] - borrow;
    borrow = v < 0;
    high[33 + i] = static_cast<std::uint8_t>(v + (borrow ? 256 : 0));
  }
  // The header of a compressed key is 31 plus the recovery id. Negating s flips the lowest bit of
  // that id, so 31 becomes 32 and 32 becomes 31.
  high[0] = static_cast<std::uint8_t>(31 + ((bytes[0] - 31) ^ 1));
  auto uncompressed = bytes;
  uncompressed[0] = static_cast<std::uint8_t>(bytes[0] - 4);  // 27..30: a key written uncompressed
  std::string spare = sig;
  // The character before the '=' carries four bits of data and two unused bits that are zero.
  // Setting the lowest one, as from E to F, leaves the decoded 65 bytes unchanged, so only a check
  // of the text itself can notice it.
  spare[spare.size() - 2] = kAlphabet[kAlphabet.find(spare[spare.size() - 2]) ^ 1];

  // The 88 characters plus 113 make a text of 201; without its '=' the signature has 87.
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"as made", sig},
      {"high S", encode(high)},
      {"uncompressed header", encode(uncompressed)},
      {"spare bits set", spare},
      {"201 bytes", sig + std::string(113, 'A')},
      {"no padding", sig.substr(0, sig.size() - 1)},
  };
  Json ops = Json::array();
  for (const auto& [what, s] : forms) {
    // Only "sig" changes, so the signed text stays the same for each form and the signature is the
    // sole reason for a refusal.
    Json d = signed_doc;
    d["sig"] = s;
    ops.push_back({{"do", "signer_of"}, {"tag", "T"}, {"doc", d}});
  }
  const auto answers = client(ops);
  const std::string pub = pub_of(kDeviceSk);
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // The untouched signature must still give the device's key; without this a client that refused
    // everything would pass.
    if (i == 0) {
      EXPECT_EQ(answers[i]["pub"], pub);
    } else {
      // A refused signature is an "ok" answer whose "pub" is null, not a failed command.
      EXPECT_TRUE(answers[i]["pub"].is_null()) << forms[i].first;
    }
  }
}

TEST(DeviceClient, confirmation_code_is_the_first_four_digest_bytes_modulo_a_million) {
  // 000f4240 is 1000000, which leaves 0 and shows the padding to six digits. ffffffff is
  // 4294967295, which leaves 967295.
  const auto answers = client(Json::array({{{"do", "code"}, {"digest", "000f4240" + std::string(56, '0')}},
                                           {{"do", "code"}, {"digest", std::string(8, 'f') + std::string(56, '0')}},
                                           {{"do", "code"}, {"nonce", std::string(32, 'c')}, {"pub", pub_of(kDeviceSk)}}}));
  EXPECT_EQ(answers[0]["code"], "000000");
  EXPECT_EQ(answers[1]["code"], "967295");
  // The code of an offer nonce and a device key: SHA-256 of ["nonce","key"].
  const std::string d = sha_hex("[\"" + std::string(32, 'c') + "\",\"" + pub_of(kDeviceSk) + "\"]");
  // Eight hex digits are the first four bytes, read as a big-endian number that always fits in 32
  // bits.
  const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(d.substr(0, 8), nullptr, 16));
  char want[7];
  std::snprintf(want, sizeof want, "%06u", n % 1'000'000);
  EXPECT_EQ(answers[2]["code"], want);
}

TEST(DeviceClient, reads_only_an_exact_offer_text) {
  const std::string store_key = pub_of(kStoreSk);
  const std::string nonce(32, '5');
  // A name that leaves the Base64 text a padded tail, so that the padded form differs.
  auto text_of = [&](const std::string& name) {
    // The members are already in canonical order and have no spaces between them, so this is the
    // one spelling the client should take.
    return R"({"nonce":")" + nonce + R"(","storeId":")" + kStoreId + R"(","storeKey":")" + store_key +
           R"(","storeName":")" + name + R"(","v":1})";
  };
  std::string name = "가게";
  // A length divisible by three needs no padding, and the padded and unpadded texts would then be
  // equal. One more byte leaves a rest of one, which pads with two '='.
  if (text_of(name).size() % 3 == 0) name += "a";
  const std::string canonical = text_of(name);
  // URL-safe Base64 without padding, written out here.
  auto b64url = [](const std::string& s, bool pad) {
    static constexpr std::string_view a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : s) {
      acc = (acc << 8) | c;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += a[(acc >> bits) & 63];
      }
    }
    // Two or four bits may be left at the end; they are moved to the top of a last character and
    // filled up with zeros.
    if (bits > 0) out += a[(acc << (6 - bits)) & 63];
    while (pad && out.size() % 4) out += '=';
    return out;
  };
  // The same members and values with "v" moved to the front: good JSON, but not the canonical
  // text.
  const std::string reordered = R"({"v":1,"nonce":")" + nonce + R"(","storeId":")" + kStoreId + R"(","storeKey":")" +
                                store_key + R"(","storeName":")" + name + R"("})";
  // The added "x" sorts after "v", so the order is still right and the unknown member is the only
  // thing to object to.
  const std::string extra = R"({"nonce":")" + nonce + R"(","storeId":")" + kStoreId + R"(","storeKey":")" + store_key +
                            R"(","storeName":")" + name + R"(","v":1,"x":1})";
  const auto answers = client(Json::array({
      {{"do", "read_offer"}, {"text", "SWDV1." + b64url(canonical, false)}},
      {{"do", "read_offer"}, {"text", "SWDV1." + b64url(canonical, true)}},
      {{"do", "read_offer"}, {"text", "SWDV1." + b64url(reordered, false)}},
      {{"do", "read_offer"}, {"text", "SWDV1." + b64url(extra, false)}},
      {{"do", "read_offer"}, {"text", "SWDV2." + b64url(canonical, false)}},
  }));
  EXPECT_EQ(answers[0]["offer"]["storeName"], name);
  EXPECT_EQ(answers[0]["offer"]["storeKey"], store_key);
  EXPECT_EQ(answers[0]["offer"]["nonce"], nonce);
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_TRUE(answers[i].contains("error")) << i << answers[i].dump();
}

TEST(DeviceClient, opens_only_the_envelope_sealed_for_its_own_key) {
  const std::string device_pub = pub_of(kDeviceSk);
  const Json cert = cert_for(device_pub);
  const std::string data_key(64, '3');
  const Json sealed = one({{"do", "seal_envelope"}, {"dataKey", data_key}, {"keyVersion", 4}, {"cert", cert}, {"storeSk", kStoreSk}});
  Json bad_ct = sealed["envelope"];
  std::string ct = bad_ct["ct"];
  // The first hex digit is changed to one that surely differs, while "ct" keeps its length and
  // stays valid hex.
  ct[0] = ct[0] == '0' ? '1' : '0';
  bad_ct["ct"] = ct;
  // One opening that must work, then three with a single thing wrong each: another device's secret
  // key, a wrong store key, an altered ciphertext. The first also passes the certificate, which
  // the others leave out.
  const auto answers = client(Json::array({
      {{"do", "open_envelope"}, {"envelope", sealed["envelope"]}, {"deviceSk", kDeviceSk}, {"storeKey", pub_of(kStoreSk)}, {"cert", cert}},
      {{"do", "open_envelope"}, {"envelope", sealed["envelope"]}, {"deviceSk", std::string(64, '4')}, {"storeKey", pub_of(kStoreSk)}},
      {{"do", "open_envelope"}, {"envelope", sealed["envelope"]}, {"deviceSk", kDeviceSk}, {"storeKey", device_pub}},
      {{"do", "open_envelope"}, {"envelope", bad_ct}, {"deviceSk", kDeviceSk}, {"storeKey", pub_of(kStoreSk)}},
      {{"do", "key_id"}, {"storeId", kStoreId}, {"keyVersion", 4}, {"dataKey", data_key}},
  }));
  EXPECT_EQ(answers[0]["dataKey"], data_key);
  EXPECT_EQ(answers[0]["session"], sealed["session"]);
  EXPECT_EQ(answers[0]["keyVersion"], 4);
  // The store key is right here, so the envelope is refused for its recipient and not for its
  // signature.
  EXPECT_EQ(answers[1]["error"], "envelope-device");
  EXPECT_EQ(answers[2]["error"], "envelope-signature");
  EXPECT_EQ(answers[3]["error"], "envelope-signature");  // the signature covers "ct"
  // The key id is the same for every device: SHA-256 of the canonical array.
  EXPECT_EQ(answers[4]["keyId"],
            sha_hex(R"(["SABLEWICK-DEVICE-DATA-KEY-V1",")" + kStoreId + R"(",4,")" + data_key + R"("])"));
  EXPECT_EQ(sealed["envelope"]["keyId"], answers[4]["keyId"]);
}

TEST(DeviceClient, a_chunk_opens_only_under_its_own_header) {
  const std::string key(64, '7');
  const Json entry = {{"id", std::string(16, 'a')}, {"kind", "draft"}, {"origin", std::string(16, 'b')},
                      {"seq", 1}, {"ts", 2}, {"data", {{"t", "x"}}}};
  const Json header = {{"storeId", kStoreId}, {"certId", std::string(64, 'c')}, {"deviceId", std::string(64, 'd')},
                       {"dir", "push"}, {"chunkId", std::string(64, 'e')}, {"position", 0}};
  // No nonce is given, so the sealed bytes are not compared with fixed ones; the test goes by what
  // opens.
  const Json sealed = one({{"do", "seal_chunk"}, {"entries", {entry}}, {"key", key}, {"keyVersion", 3}, {"header", header}})["sealed"];
  // Each altered header differs from the real one in a single field, the direction here and the
  // position below, so each refusal shows that this field is bound to the chunk.
  Json pull = header;
  pull["dir"] = "pull";
  Json moved = header;
  moved["position"] = 1;
  Json five = sealed;
  five["x"] = 1;
  // The last command has two things wrong, a fifth member and the wrong key version, so the error
  // it returns shows which check comes first.
  const auto answers = client(Json::array({
      {{"do", "open_chunk"}, {"sealed", sealed}, {"key", key}, {"keyVersion", 3}, {"header", header}},
      {{"do", "open_chunk"}, {"sealed", sealed}, {"key", key}, {"keyVersion", 3}, {"header", pull}},
      {{"do", "open_chunk"}, {"sealed", sealed}, {"key", key}, {"keyVersion", 3}, {"header", moved}},
      {{"do", "open_chunk"}, {"sealed", sealed}, {"key", key}, {"keyVersion", 4}, {"header", header}},
      {{"do", "open_chunk"}, {"sealed", five}, {"key", key}, {"keyVersion", 4}, {"header", header}},
  }));
  EXPECT_EQ(answers[0]["entries"], Json::array({entry}));
  EXPECT_EQ(answers[1]["error"], "authentication");
  EXPECT_EQ(answers[2]["error"], "authentication");
  // The version is compared before the chunk is opened, so a wrong one has its own error and does
  // not appear as a failed authentication.
  EXPECT_EQ(answers[3]["error"], "key-version");
  EXPECT_EQ(answers[4]["error"], "sealed");  // malformed before the key version is looked at
  // The sealed chunk does not carry its header: whoever opens it must supply the same one again.
  EXPECT_EQ(sealed.size(), 4u);
  EXPECT_EQ(sealed["v"], 1);
  EXPECT_EQ(sealed["keyVersion"], 3);
}

}  // namespace
}  // namespace device_client_test
