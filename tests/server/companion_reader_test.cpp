// The strict transaction reader and the output-script decoder: their edges
// one by one, and the whole reader against an independent reader in
// JavaScript over generated transactions, sound and broken.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "server/companion.h"
#include "support/oracle.h"

namespace reader_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the decoded value without a check of its own, so it is meant for hex the tests wrote
// themselves.
Bytes bytes_of(const std::string& hex_text) {
  return hex::decode(hex_text).value();
}

// Writes eight bytes with the lowest first, as amounts stand in a transaction: 150'000'000 is
// 0x08f0d180 and comes out as "80d1f00800000000".
std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // Two digits and the closing zero that snprintf writes.
    char piece[3];
    std::snprintf(piece, sizeof piece, "%02x", static_cast<unsigned>((v >> (8 * i)) & 0xff));
    out += piece;
  }
  return out;
}

// Callers must keep the value under 256. The buffer holds two digits, so a larger value would lose
// its last ones: 0x100 would come out as "10".
std::string byte_hex(std::size_t v) {
  char piece[3];
  std::snprintf(piece, sizeof piece, "%02x", static_cast<unsigned>(v));
  return piece;
}

// 20 bytes. It must stay above kPlain, which is built from it when the program starts.
const std::string kKeyHash = "00112233445566778899aabbccddeeff00112233";
// The standard pay-to-key-hash script: OP_DUP, OP_HASH160, a push of 20 (0x14) bytes, the hash,
// OP_EQUALVERIFY, OP_CHECKSIG. That is 3 + 20 + 2 = 25 bytes, and the asset scripts begin with the
// same 25.
const std::string kPlain = "76a914" + kKeyHash + "88ac";

// A key-hash script carrying `data` behind the asset marker, pushed directly
// (or with PUSHDATA1 when asked).
std::string asset_script(const std::string& data_hex, bool pushdata1 = false) {
  // The length byte counts bytes, not hex digits. A transfer of ABC is 32 digits long, so its push
  // length is 16 and is written "10".
  const std::size_t n = data_hex.size() / 2;
  return kPlain + "c0" + (pushdata1 ? "4c" : "") + byte_hex(n) + data_hex + "75";
}

// Marker and name arrive as text and are encoded here, while the tail must already be hex. The
// marker "rvnt" with the name "ABC" gives "72766e74", "03", "414243" and then the tail. The length
// byte follows the real name, so a case that needs a false length spells out its payload by hand.
std::string payload(const std::string& marker, const std::string& name, const std::string& tail) {
  return hex::encode(marker) + byte_hex(name.size()) + hex::encode(name) + tail;
}

// Pins both ends of the accepted range, 0 to 10000, and which refusal wins when a count is both
// wide and cut short.
TEST(ReaderCount, reads_the_short_forms_and_refuses_the_wide_ones) {
  // A case with a count must be read as that number; one without must fail with exactly the given
  // refusal.
  struct Case {
    std::string hex;
    std::optional<std::uint64_t> count;
    std::string_view refusal;
  };
  // A count must use its shortest form: "fdfc00" is 252 in three bytes and is refused, while 253
  // is the first that needs them. Bytes after the prefix run lowest first, so "fd1027" is 0x2710 =
  // 10000, the largest accepted, and "fd1127" is one too many. The fe and ff forms are refused
  // even for the value 1, but only once all their bytes are there; before that the answer is
  // "truncated".
  const std::vector<Case> cases = {
      {"", std::nullopt, companion::kTruncated},
      {"00", 0, ""},
      {"fc", 252, ""},
      {"fdfc00", std::nullopt, companion::kUnsupportedSize},
      {"fdfd00", 253, ""},
      {"fd1027", 10000, ""},
      {"fd1127", std::nullopt, companion::kUnsupportedSize},
      {"fdfd", std::nullopt, companion::kTruncated},
      {"fe010000", std::nullopt, companion::kTruncated},
      {"fe01000000", std::nullopt, companion::kUnsupportedSize},
      {"ff01000000000000", std::nullopt, companion::kTruncated},
      {"ff0100000000000000", std::nullopt, companion::kUnsupportedSize},
  };
  for (const Case& c : cases) {
    const Bytes b = bytes_of(c.hex);
    companion::Reader r(b);
    const auto got = r.var();
    if (c.count) {
      // Stops the test here on a failure, since the next line reads the value.
      ASSERT_TRUE(got) << c.hex << ": " << got.error();
      EXPECT_EQ(*got, *c.count) << c.hex;
    } else {
      ASSERT_FALSE(got) << c.hex;
      EXPECT_EQ(got.error(), c.refusal) << c.hex;
    }
  }
}

// The decoder has three answers, and each case names one: a plain script without an asset, an
// asset with name and amount, or a refusal.
TEST(ScriptAsset, decodes_key_hash_and_asset_scripts_and_refuses_the_rest) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::pair<std::string, double>> asset;  // nothing: plain
    // Needed because a plain script and a refused one both leave the asset empty.
    bool unsupported = false;
  };
  // 4 marker bytes, 1 length byte, 3 for the name and 8 for the amount: 16 bytes. Amounts count
  // hundred-millionths, so 150'000'000 reads as 1.5.
  const std::string transfer = payload("rvnt", "ABC", le64(150'000'000));
  // The name has 31 bytes, the longest a script may carry. With 35 bytes of tail the data is 4 + 1
  // + 31 + 8 + 35 = 79 bytes, more than the 75 that a single length byte can push.
  const std::string long_transfer = payload("rvnt", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", le64(1) + std::string(70, '0'));
  // Most refused rows bend one thing in a script that would otherwise be read. An ownership record
  // carries no amount and stands for exactly one, its name must end in "!", and a transfer of such
  // a token must also move exactly 100'000'000. Bytes after the amount are let through, but an
  // ownership record may have none. The push must take its shortest form: the 41-byte data is read
  // when pushed directly and refused behind PUSHDATA1, and the 79-byte data the other way round.
  const std::vector<Case> cases = {
      {"a key-hash script", kPlain, std::nullopt},
      {"a key-hash script with a 26th byte", kPlain + "00", std::nullopt, true},
      {"a script-hash script", "a914" + kKeyHash + "87", std::nullopt, true},
      {"a transfer of ABC", asset_script(transfer), std::pair<std::string, double>{"ABC", 1.5}},
      {"a new asset with its optional tail", asset_script(payload("rvnq", "NEW", le64(100'000'000'000) + "0801")),
       std::pair<std::string, double>{"NEW", 1000}},
      {"a reissue", asset_script(payload("rvnr", "OLD", le64(1))), std::pair<std::string, double>{"OLD", 1e-8}},
      {"the token ABC! moved as one", asset_script(payload("rvnt", "ABC!", le64(100'000'000))),
       std::pair<std::string, double>{"ABC!", 1}},
      {"the token ABC! moved as two", asset_script(payload("rvnt", "ABC!", le64(200'000'000))), std::nullopt, true},
      {"an ownership record", asset_script(payload("rvno", "ABC!", "")), std::pair<std::string, double>{"ABC!", 1}},
      {"an ownership record with a byte more", asset_script(payload("rvno", "ABC!", "00")), std::nullopt, true},
      {"an ownership record of a name without !", asset_script(payload("rvno", "ABC", "")), std::nullopt, true},
      {"an unknown marker", asset_script(payload("rvnx", "ABC", le64(1))), std::nullopt, true},
      {"a name length of 0", asset_script(hex::encode("rvnt") + "00" + le64(1)), std::nullopt, true},
      {"a name length of 32", asset_script(payload("rvnt", std::string(32, 'A'), le64(1))), std::nullopt, true},
      {"a name length past the data", asset_script(hex::encode("rvnt") + "09" + hex::encode("AB")), std::nullopt,
       true},
      {"a name with a space", asset_script(payload("rvnt", "A B", le64(1))), std::nullopt, true},
      {"a name beyond ASCII", asset_script(payload("rvnt", "\xc3\xa9", le64(1))), std::nullopt, true},
      {"an amount cut short", asset_script(payload("rvnt", "ABC", "0000")), std::nullopt, true},
      {"a PUSHDATA1 of 40 bytes", asset_script(payload("rvnt", "ABC", le64(1) + std::string(50, '0')), true),
       std::nullopt, true},
      {"the same 40 bytes pushed directly", asset_script(payload("rvnt", "ABC", le64(1) + std::string(50, '0'))),
       std::pair<std::string, double>{"ABC", 1e-8}},
      {"a PUSHDATA1 of 76 bytes", asset_script(long_transfer, true),
       std::pair<std::string, double>{"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 1e-8}},
      {"76 bytes pushed without PUSHDATA1", asset_script(long_transfer), std::nullopt, true},
      {"no OP_DROP at the end", asset_script(transfer).substr(0, asset_script(transfer).size() - 2) + "76",
       std::nullopt, true},
      {"a byte between the data and OP_DROP",
       kPlain + "c0" + byte_hex(transfer.size() / 2) + transfer + "0075", std::nullopt, true},
      {"a data push under 6 bytes", kPlain + "c005" + hex::encode("rvnt") + "0075", std::nullopt, true},
      {"no asset marker", kPlain + "c1" + byte_hex(transfer.size() / 2) + transfer + "75", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const auto got = companion::script_asset(bytes_of(c.script));
    // Every refusal gives the same message, whatever the cause, so a row shows that a script is
    // refused but not which check refused it.
    if (c.unsupported) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), "Unsupported previous output; use the Desktop wallet for this asset type.") << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    // The result has two layers: the outer says whether the script was understood, the inner
    // whether it carries an asset. Both must match before the asset is read below.
    ASSERT_EQ(got->has_value(), c.asset.has_value()) << c.what;
    if (!c.asset) continue;
    EXPECT_EQ((*got)->name, c.asset->first) << c.what;
    // Allows for a last-bit difference, since fractions such as 1e-8 have no exact double.
    EXPECT_DOUBLE_EQ((*got)->amount, c.asset->second) << c.what;
  }
}

// The 64-byte limit is wider than the 31 bytes a name may have inside an output script, so the two
// checks cannot stand in for each other. The long name shows punctuation that is allowed; "+" and
// the space are not, nor are bytes beyond ASCII.
TEST(AssetName, takes_one_to_64_bytes_of_the_allowed_characters) {
  EXPECT_TRUE(companion::asset_name("A"));
  EXPECT_TRUE(companion::asset_name(std::string(64, 'Z')));
  EXPECT_TRUE(companion::asset_name("a._/#!~$-@%&*()[]{}?:9"));
  EXPECT_FALSE(companion::asset_name(""));
  EXPECT_FALSE(companion::asset_name(std::string(65, 'Z')));
  EXPECT_FALSE(companion::asset_name("A B"));
  EXPECT_FALSE(companion::asset_name("\xc3\x89"));
  EXPECT_FALSE(companion::asset_name("A+B"));
}

// Hashes of all zeros and all ones, and one with a long run of leading zeros, try the places where
// base-58 conversion tends to go wrong.
TEST(Base58Address, matches_the_oracle) {
  const std::vector<std::string> hashes = {kKeyHash, std::string(40, '0'), std::string(40, 'f'),
                                           "000000000000000000000000000000000000ffff"};
  Json payloads = Json::array();
  // The oracle is handed the version byte together with the hash, while base58_address takes the
  // 20 hash bytes alone.
  for (const auto& h : hashes) payloads.push_back("3c" + h);
  const Json want = oracle::run("address.mjs", {{"encode", payloads}});
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    const Bytes b = bytes_of(hashes[i]);
    // The fixed-size span does not check the vector, so each hash above must hold 20 bytes.
    const std::string got = companion::base58_address(std::span<const std::uint8_t, 20>(b.data(), 20));
    EXPECT_EQ(got, want["encode"][i].get<std::string>()) << hashes[i];
    EXPECT_EQ(got.front(), 'R');
  }
}

// --- The reader against the oracle's own reader. ---------------------------

// An output script: mostly the kinds the decoder knows, sometimes bent.
rc::Gen<std::string> script_gen() {
  // Each of these characters is allowed in a name, so a refusal comes from something else, such as
  // an empty name, the marker, the amount or the push.
  const auto name = rc::gen::container<std::string>(
      rc::gen::elementOf(std::string("ABCXYZ019._!#~")));
  return rc::gen::oneOf(
      rc::gen::just(kPlain),
      rc::gen::map(rc::gen::tuple(rc::gen::element<std::string>("rvnt", "rvnq", "rvnr", "rvno", "rvnz"),
                                  rc::gen::resize(12, name), rc::gen::arbitrary<std::uint64_t>(),
                                  rc::gen::element<std::string>("", "", "00", "0801", std::string(60, 'a')),
                                  rc::gen::arbitrary<bool>()),
                   [](const auto& t) {
                     const auto& [marker, asset, raw, tail, pushdata1] = t;
                     // Gives a share of the scripts exactly one whole unit. Left to chance, a name
                     // ending in "!" would hardly ever meet the one amount it may move. A raw
                     // value of 9 becomes 100'000'000, while 10 stays 10.
                     const std::uint64_t amount = raw % 3 == 0 ? 100'000'000 : raw;
                     // An even raw value gives an ownership record without an amount, the form the
                     // decoder can accept; an odd one leaves eight bytes too many.
                     const std::string body = marker == "rvno" && raw % 2 == 0 ? "" : le64(amount);
                     // The data is at most 4 + 1 + 12 + 8 + 30 = 55 bytes, which a direct push can
                     // hold, so PUSHDATA1 here always makes a script to be refused. The second
                     // condition thins those out.
                     return asset_script(payload(marker, asset, body + tail), pushdata1 && raw % 5 == 0);
                   }),
      rc::gen::map(rc::gen::container<std::vector<std::uint8_t>>(rc::gen::arbitrary<std::uint8_t>()),
                   [](const std::vector<std::uint8_t>& b) { return hex::encode(std::span<const std::uint8_t>(b)); }));
}

// Form 0 writes the shortest count, form 1 forces three bytes and form 2 five. For 2 they give
// "02", "fd0200" and "fe02000000", of which a strict reader takes the first alone. From 253 on the
// three-byte form is used whatever was asked: 300 is "fd2c01". Sizes must stay under 65536.
std::string compact(std::size_t n, int form) {
  if (form == 1 || n >= 253) return "fd" + byte_hex(n & 0xff) + byte_hex(n >> 8);
  if (form == 2) return "fe" + byte_hex(n) + "000000";
  return byte_hex(n);
}

rc::Gen<std::string> transaction_gen() {
  const auto input = rc::gen::map(rc::gen::container<std::vector<std::uint8_t>>(rc::gen::arbitrary<std::uint8_t>()),
                                  [](const std::vector<std::uint8_t>& script) {
                                    // An input is a 32-byte transaction id, a four-byte output
                                    // index, the script with its length, and the sequence number.
                                    return std::string(64, 'e') + "01000000" + compact(script.size(), 0) +
                                           hex::encode(std::span<const std::uint8_t>(script)) + "ffffffff";
                                  });
  // Values come from an everyday range, from the whole 64 bits, and from around 2^53, where
  // JavaScript numbers stop holding every integer exactly.
  const auto output = rc::gen::map(
      rc::gen::pair(rc::gen::oneOf(rc::gen::inRange<std::uint64_t>(0, 1'000'000'000),
                                   rc::gen::inRange<std::uint64_t>((std::uint64_t{1} << 53) - 2,
                                                                   (std::uint64_t{1} << 53) + 2),
                                   rc::gen::arbitrary<std::uint64_t>()),
                    script_gen()),
      [](const std::pair<std::uint64_t, std::string>& o) {
        // The script is hex text, so its length in bytes is half the string's.
        return le64(o.first) + compact(o.second.size() / 2, 0) + o.second;
      });
  // The size of 3 also reaches the generators inside, so random scripts stay very short; asset
  // names set their own size of 12.
  return rc::gen::map(
      rc::gen::tuple(rc::gen::resize(3, rc::gen::container<std::vector<std::string>>(input)),
                     rc::gen::resize(3, rc::gen::container<std::vector<std::string>>(output)),
                     rc::gen::inRange(0, 8), rc::gen::arbitrary<std::uint16_t>(),
                     rc::gen::inRange(0, 3)),
      [](const auto& t) {
        const auto& [inputs, outs, damage, where, count_form] = t;
        std::string tx = "02000000" + compact(inputs.size(), count_form);
        for (const auto& i : inputs) tx += i;
        // The five-byte form is tried on the input count alone; with form 2 the output count stays
        // short, so that it adds no second error.
        tx += compact(outs.size(), count_form == 2 ? 0 : count_form);
        for (const auto& o : outs) tx += o;
        tx += "00000000";
        // Some transactions are broken on purpose: cut, lengthened or bent.
        const std::size_t at = tx.size() == 0 ? 0 : (where % (tx.size() / 2)) * 2;
        // The position is doubled from a byte index, so damage falls on whole bytes and the text
        // stays valid hex. Values 4 to 7 leave the transaction as it was built.
        switch (damage) {
          case 0: return tx.substr(0, at);
          case 1: return tx + "00";
          // One byte is replaced, not inserted. Landing on a count, "ff" or "fd" turns it into the
          // start of a wide form that swallows the bytes after it.
          case 2: return tx.substr(0, at) + "ff" + tx.substr(std::min(tx.size(), at + 2));
          case 3: return tx.substr(0, at) + "fd" + tx.substr(std::min(tx.size(), at + 2));
          default: return tx;
        }
      });
}

// Puts our reader's answer into the same JSON shape as the oracle's: either an error or a list of
// outputs.
Json ours(const std::string& tx) {
  const auto got = companion::outputs(tx);
  if (!got) return {{"error", got.error()}};
  Json list = Json::array();
  for (const auto& o : *got) {
    Json one = Json::object();
    one["sats"] = o.value;
    one["script"] = hex::encode(std::span<const std::uint8_t>(o.script));
    const auto asset = companion::script_asset(o.script);
    if (!asset) {
      // A script the decoder refuses does not fail the transaction; it is noted on its own output,
      // and the others are still listed.
      one["asset"] = "unsupported";
    } else if (!*asset) {
      one["asset"] = nullptr;
    } else {
      one["asset"] = {{"name", (*asset)->name}, {"amount", (*asset)->amount}};
    }
    list.push_back(std::move(one));
  }
  return {{"outputs", std::move(list)}};
}

// The whole batch goes to the oracle in one run, and the answers are matched by position.
RC_GTEST_PROP(ReaderDifferential, reads_every_transaction_as_the_oracle_does, ()) {
  const auto batch = *rc::gen::resize(40, rc::gen::container<std::vector<std::string>>(transaction_gen()));
  const Json want = oracle::run("rawtx.mjs", {{"strict", batch}});
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Json got = ours(batch[i]);
    const Json& expected = want["strict"][i];
    if (expected.contains("error") || got.contains("error")) {
      // A missing error reads as empty text, so a transaction that one side refuses and the other
      // reads fails here, as do two different messages.
      RC_ASSERT(got.value("error", "") == expected.value("error", ""));
      continue;
    }
    RC_ASSERT(got["outputs"].size() == expected["outputs"].size());
    for (std::size_t k = 0; k < got["outputs"].size(); ++k) {
      const Json& a = got["outputs"][k];
      const Json& b = expected["outputs"][k];
      RC_ASSERT(a["sats"].get<std::uint64_t>() == b["sats"].get<std::uint64_t>());
      RC_ASSERT(a["script"] == b["script"]);
      if (a["asset"].is_object() && b["asset"].is_object()) {
        RC_ASSERT(a["asset"]["name"] == b["asset"]["name"]);
        // Exact equality, unlike the script cases above: both readers must arrive at the same
        // double. Reading both as double also evens out a whole amount that JSON wrote as an
        // integer.
        RC_ASSERT(a["asset"]["amount"].get<double>() == b["asset"]["amount"].get<double>());
      } else {
        // Reached when at least one side has no asset object: null must meet null and
        // "unsupported" must meet "unsupported".
        RC_ASSERT(a["asset"] == b["asset"]);
      }
    }
  }
}

}  // namespace
}  // namespace reader_test
