// The phone's transaction code: the strict reader and its split QR form
// (against an independent reader on generated corpora), how outputs are shown,
// and the desk's review and send against a scripted node.
#include "server/companion_phone.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "shell/rt.h"
#include "support/oracle.h"

namespace phone_code_test {
namespace {

using namespace std::chrono_literals;
namespace phone = companion::phone;

// These messages are spelled out again here, not taken from the phone code, and the tests compare
// whole strings. A change of one character in the wording there has to be made here too. kRefusal
// is the one answer for a code that cannot be read, whatever the reason, and kMissing is kept for
// fragments that fit together but are too few.
const std::string kRefusal = "거래 코드의 형식·버전·길이를 확인하세요. 폰에서 서명한 거래 코드를 다시 복사하세요.";
const std::string kMissing = "거래 조각이 부족합니다. 모든 조각을 한 줄에 하나씩 붙여넣으세요.";
const std::string kNoServer = "서버에 연결하지 못했습니다. 이 컴퓨터에서 서버 상태를 확인하세요.";
const std::string kMainnetOnly = "메인넷 서버와 메인넷 받는 주소만 사용할 수 있습니다.";
const std::string kSyncing = "서버가 동기화 중입니다. 완료한 뒤 다시 확인하세요.";
const std::string kKnown = "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요.";
const std::string kUnknown = "전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요.";
// The form with v first. A raw transaction in hex is appended straight after it, so kPrefix + raw
// is a whole code.
const std::string kPrefix = "sablewick://transaction?v=1&hex=";

// ---------------------------------------------------------------------------
// Building transactions

std::string le(std::uint64_t v, int bytes) {
  // Writes the lowest byte first: le(258, 2) gives "0201". Bits beyond the asked width are dropped
  // without notice, so le(256, 1) gives "00". Callers choose a width that holds the value.
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    const auto b = static_cast<std::uint8_t>(v >> (8 * i));
    out += hex::encode(std::span<const std::uint8_t>(&b, 1));
  }
  return out;
}

// The shortest length form that fits: 252 gives "fc", 253 gives "fdfd00", 65 536 gives
// "fe00000100". The nine-byte form is not written, so a count must stay below 2^32. Tests that
// need a longer or nine-byte form put it in by hand.
std::string compact(std::uint64_t n) {
  if (n < 0xfd) return le(n, 1);
  if (n <= 0xffff) return "fd" + le(n, 2);
  return "fe" + le(n, 4);
}

// The defaults make an input the reader takes: its script is not empty, so it counts as signed.
// Two default inputs name the same previous output, which the reader refuses. Use
// distinct_inputs() when more than one is wanted.
struct TxIn {
  std::string prev = std::string(64, '1');  // wire order
  std::uint32_t vout = 0;
  std::string script = "51";
};
// By default one whole coin of 100 000 000 units, paid to a 25-byte pay-to-key-hash script. The
// script is hex, two characters a byte.
struct TxOut {
  std::uint64_t value = 100'000'000;
  std::string script = "76a914" + std::string(40, '2') + "88ac";
};

// Writes the fields in wire order and checks nothing, so that the tests can also build what the
// reader must refuse: version 0, no outputs, an empty input script. Scripts are hex, hence the
// size / 2 for their byte length. The lock time is zero, and tail lands behind it, where a
// well-formed transaction has already ended.
std::string build(std::uint32_t version, const std::vector<TxIn>& ins, const std::vector<TxOut>& outs,
                  const std::string& tail = "") {
  std::string h = le(version, 4) + compact(ins.size());
  for (const TxIn& in : ins)
    h += in.prev + le(in.vout, 4) + compact(in.script.size() / 2) + in.script + "ffffffff";
  h += compact(outs.size());
  for (const TxOut& o : outs)
    h += le(o.value, 8) + compact(o.script.size() / 2) + o.script;
  return h + "00000000" + tail;
}

// The previous transaction is the same for each input and only the output index differs, from 0 to
// n - 1. That is enough to make them different spends.
std::vector<TxIn> distinct_inputs(std::size_t n) {
  std::vector<TxIn> ins(n);
  for (std::size_t i = 0; i < n; ++i)
    ins[i].vout = static_cast<std::uint32_t>(i);
  return ins;
}

const std::string kTx = build(2, {TxIn{}}, {TxOut{}});

// ---------------------------------------------------------------------------
// The reader

TEST(PhoneCode, reads_a_code_into_its_inputs_and_outputs) {
  TxIn in;
  // The two ends differ so that the change from wire order to display order shows. With the
  // default of one repeated digit, a reader that forgot to reverse the bytes would pass.
  in.prev = "00" + std::string(60, '1') + "ff";
  in.vout = 7;
  // The empty script comes first on purpose: a reader that mishandles length zero would lose its
  // place and get the second output wrong.
  const std::string raw = build(1, {in}, {TxOut{123, ""}, TxOut{}});
  // Capital digits go in and the small ones of raw are expected back, so hex in the result has one
  // spelling whatever the code used. The white space around the code has to go as well.
  std::string upper = raw;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const auto got = phone::parse(" \n\t" + kPrefix + upper + "\r\n ");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->hex, raw);
  ASSERT_EQ(got->inputs.size(), 1u);
  EXPECT_EQ(got->inputs[0].txid, "ff" + std::string(60, '1') + "00") << "display order";
  EXPECT_EQ(got->inputs[0].vout, 7u);
  ASSERT_EQ(got->outputs.size(), 2u);
  EXPECT_EQ(got->outputs[0].value, 123u);
  EXPECT_TRUE(got->outputs[0].script.empty());
  EXPECT_EQ(hex::encode(std::span<const std::uint8_t>(got->outputs[1].script)), TxOut{}.script);
}

TEST(PhoneCode, accepts_and_refuses_as_the_format_says) {
  // Gives a transaction whose only output has a script of the given size, with its length field
  // replaced by the bytes under test. The search is for the length together with the script. For
  // one byte the canonical length is "01", and that alone would first match the input count right
  // after the version.
  auto with_script = [](std::size_t bytes, const std::string& length) {
    TxOut o;
    o.script = std::string(2 * bytes, '5');
    const std::string raw = build(2, {TxIn{}}, {o});
    // Swap the canonical length written by build() for the one under test.
    const std::string canonical = compact(bytes);
    const auto at = raw.find(canonical + o.script);
    return raw.substr(0, at) + length + raw.substr(at + canonical.size());
  };
  // The largest value accepted, 9 007 199 254 740 991, with the first one refused just below. Up
  // to this bound a double holds each integer exactly.
  TxOut top;
  top.value = (std::uint64_t{1} << 53) - 1;
  TxOut over;
  over.value = std::uint64_t{1} << 53;
  TxIn unsigned_in;
  unsigned_in.script = "";
  std::vector<TxIn> twice = {TxIn{}, TxIn{}};
  // The cases mostly come in pairs on both sides of a limit. The scheme may be in capitals but the
  // host may not, an empty port passes but an empty fragment does not. In the last case the code
  // itself is good and only followed by spaces, which are otherwise ignored: the size limit counts
  // the text as pasted, before any trimming.
  struct Case {
    const char* what;
    std::string code;
    bool read;
  } cases[] = {
      {"the plain form", kPrefix + kTx, true},
      {"hex first, v second", "sablewick://transaction?hex=" + kTx + "&v=1", true},
      {"the scheme in capitals", "SABLEWICK://transaction?v=1&hex=" + kTx, true},
      {"an empty port", "sablewick://transaction:?v=1&hex=" + kTx, true},
      {"a trailing empty pair", kPrefix + kTx + "&", true},
      {"the host in capitals", "sablewick://Transaction?v=1&hex=" + kTx, false},
      {"a path", "sablewick://transaction/?v=1&hex=" + kTx, false},
      {"a third pair", kPrefix + kTx + "&x=1", false},
      {"v twice", kPrefix + kTx + "&v=1", false},
      {"v=2", "sablewick://transaction?v=2&hex=" + kTx, false},
      {"a port", "sablewick://transaction:8790?v=1&hex=" + kTx, false},
      {"a user name", "sablewick://me@transaction?v=1&hex=" + kTx, false},
      {"a fragment", kPrefix + kTx + "#top", false},
      {"an empty fragment", kPrefix + kTx + "#", false},
      {"another scheme", "zulto://transaction?v=1&hex=" + kTx, false},
      {"no hex", "sablewick://transaction?v=1&hx=" + kTx, false},
      {"odd hex", kPrefix + kTx + "0", false},
      {"not hex", kPrefix + "zz" + kTx, false},
      {"version 2", kPrefix + build(2, {TxIn{}}, {TxOut{}}), true},
      {"version 3", kPrefix + build(3, {TxIn{}}, {TxOut{}}), false},
      {"version 0", kPrefix + build(0, {TxIn{}}, {TxOut{}}), false},
      {"an unsigned input", kPrefix + build(2, {unsigned_in}, {TxOut{}}), false},
      {"one output spent twice", kPrefix + build(2, twice, {TxOut{}}), false},
      {"1 000 inputs", kPrefix + build(2, distinct_inputs(1000), {TxOut{}}), true},
      {"1 001 inputs", kPrefix + build(2, distinct_inputs(1001), {TxOut{}}), false},
      {"1 000 outputs", kPrefix + build(2, {TxIn{}}, std::vector<TxOut>(1000, TxOut{10, "51"})), true},
      {"1 001 outputs", kPrefix + build(2, {TxIn{}}, std::vector<TxOut>(1001, TxOut{10, "51"})), false},
      {"no output", kPrefix + build(2, {TxIn{}}, {}), false},
      {"a value of 2^53 - 1", kPrefix + build(2, {TxIn{}}, {top}), true},
      {"a value of 2^53", kPrefix + build(2, {TxIn{}}, {over}), false},
      {"a byte after the lock time", kPrefix + build(2, {TxIn{}}, {TxOut{}}, "00"), false},
      {"a lock time cut short", kPrefix + kTx.substr(0, kTx.size() - 2), false},
      {"252 in the three-byte form", kPrefix + with_script(252, "fdfc00"), false},
      {"253 in the three-byte form", kPrefix + with_script(253, "fdfd00"), true},
      {"65 535 in the five-byte form", kPrefix + with_script(65535, "feffff0000"), false},
      {"65 536 in the five-byte form", kPrefix + with_script(65536, "fe00000100"), true},
      {"the nine-byte form", kPrefix + with_script(1, "ff0100000000000000"), false},
      {"a text over 200 100 bytes", kPrefix + kTx + std::string(200'101, ' '), false},
  };
  for (const Case& c : cases) {
    const auto got = phone::parse(c.code);
    EXPECT_EQ(got.has_value(), c.read) << c.what;
    // A refusal carries the general message in each case. The reader does not tell the user which
    // rule was broken.
    if (!got) {
      EXPECT_EQ(got.error(), kRefusal) << c.what;
    }
  }
}

TEST(PhoneCode, reads_compact_sizes_in_their_shortest_form_up_to_100000) {
  // No count means the bytes must be refused, either for being cut short, for using a longer form
  // than needed, or for a number that is too large. "fea0860100" is 0x000186a0, the limit of 100
  // 000; one more, "fea1860100", is refused.
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"", std::nullopt},           {"fc", 252},
      {"fdfc00", std::nullopt},     {"fdfd00", 253},
      {"fdffff", 65535},            {"fd01", std::nullopt},
      {"feffff0000", std::nullopt}, {"fe00000100", 65536},
      {"fea0860100", 100000},       {"fea1860100", std::nullopt},
      {"fe000001", std::nullopt},   {"ff0000000000000000", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto bytes = hex::decode(c.bytes).value();
    phone::Cursor cursor{bytes, 0};
    const auto got = phone::compact(cursor);
    if (c.count) {
      ASSERT_TRUE(got) << c.bytes;
      EXPECT_EQ(*got, *c.count) << c.bytes;
      // The cursor must end exactly behind the number, because the next field is read from there.
      // A right count with a wrong position would spoil what follows.
      EXPECT_EQ(cursor.pos, bytes.size()) << c.bytes;
    } else {
      EXPECT_EQ(got, std::unexpected(kRefusal)) << c.bytes;
    }
  }
}

// ---------------------------------------------------------------------------
// How outputs are shown

std::vector<std::uint8_t> bytes_of(const std::string& h) {
  return hex::decode(h).value();
}

std::string asset_script(const std::string& marker, const std::string& name, const std::string& tail) {
  // The marker, one byte for the length of the name, the name, then the tail. For "rvnt", "ABC"
  // and an eight-byte amount that is 4 + 1 + 3 + 8 = 16 bytes, so the length written before the
  // data is "10". Both lengths are single bytes, so data of 256 bytes or more would be given a
  // wrong length.
  std::string data = hex::encode(std::string_view(marker)) + le(name.size(), 1) + hex::encode(std::string_view(name)) + tail;
  return "76a914" + std::string(40, '3') + "88acc0" + le(data.size() / 2, 1) + data + "75";
}

TEST(PhoneCode, shows_outputs_as_the_owner_reads_them) {
  const std::string p2pkh = "76a914" + std::string(40, '3') + "88ac";
  // There are three outcomes to keep apart: nullopt for a script that is not supported, a JSON
  // null for a supported script that carries no asset, and an object with the name and the
  // quantity of an asset.
  struct Case {
    const char* what;
    std::string script;
    std::optional<Json> shown;  // nullopt: unsupported
  } cases[] = {
      {"pay to script hash", "a914" + std::string(40, '4') + "87", Json(nullptr)},
      {"pay to key hash", p2pkh, Json(nullptr)},
      {"a bare key", "21" + std::string(66, '2') + "ac", std::nullopt},
      {"no script", "", std::nullopt},
      {"a transfer of 1.5 ABC", asset_script("rvnt", "ABC", le(150'000'000, 8)), Json({{"name", "ABC"}, {"quantity", "1.50000000"}})},
      {"an ownership token", asset_script("rvno", "ABC!", ""), Json({{"name", "ABC!"}, {"quantity", "1.00000000"}})},
      {"an amount a double cannot hold", asset_script("rvnt", "BIG", le((std::uint64_t{1} << 60) + 1, 8)),
       Json({{"name", "BIG"}, {"quantity", "11529215046.06846977"}})},
      {"an unknown marker", asset_script("rvnx", "ABC", le(1, 8)), std::nullopt},
  };
  // The quantity is text with eight decimals. 2^60 + 1 is 1152921504606846977 and must show as
  // 11529215046.06846977; a step through a double, with its 53 bits, would lose the final 7. The
  // ownership token holds no amount in its script and is still shown as exactly one.
  for (const Case& c : cases) {
    const auto got = phone::displayed_asset(bytes_of(c.script));
    if (!c.shown) {
      EXPECT_EQ(got, std::unexpected(std::string("Unsupported previous output; use the Desktop wallet for this asset type.")))
          << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    // The outer result says whether the script is supported, the optional inside whether it
    // carries an asset. value_or turns "no asset" into the null that the table uses.
    EXPECT_EQ(got->value_or(Json(nullptr)), *c.shown) << c.what;
  }
  // Eight decimals are written even for zero, and small parts keep their leading zeros.
  EXPECT_EQ(phone::amount_text(123'456'789), "1.23456789");
  EXPECT_EQ(phone::amount_text(0), "0.00000000");
  EXPECT_EQ(phone::amount_text(2'100'000'000'000'000), "21000000.00000000");
}

TEST(PhoneCode, words_the_nodes_refusals_for_the_phone) {
  // The code decides first and the message only refines it. With -27 the text does not matter,
  // while -26 means "already known" or "rejected" depending on its words. Without a code the node
  // gave no verdict, so even a message that reads like "already in mempool" must come out as
  // unknown: the user has to look up the ID before sending again.
  struct Case {
    std::optional<std::int64_t> code;
    std::string message;
    std::string want;
  } cases[] = {
      {-26, "sendrawtransaction: 18: txn-already-in-mempool", kKnown},
      {-26, "sendrawtransaction: transaction already in block chain", kKnown},
      {-27, "sendrawtransaction: whatever", kKnown},
      {-26, "sendrawtransaction: 16: mandatory-script-verify-flag-failed",
       "서버가 거래를 거부했습니다. 서명·잔액·수수료를 폰에서 다시 확인하세요."},
      {-25, "sendrawtransaction: Missing inputs",
       "입력을 찾을 수 없습니다. 이미 사용했거나 아직 서버가 확인하지 못한 입력입니다."},
      {-22, "sendrawtransaction: TX decode failed", kRefusal},
      {-24, "sendrawtransaction: ", kUnknown},
      {std::nullopt, "SENT_UNKNOWN: sendrawtransaction", kUnknown},
      {std::nullopt, "Txn-Already-In-Mempool", kUnknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(phone::relay_error(vezav::RpcFailure{c.code, c.message}), c.want) << c.message;
}

// ---------------------------------------------------------------------------
// The split form

std::string base64(std::string_view bytes) {
  // A separate encoder, so that the fragments do not depend on the code under test. It takes three
  // bytes at a time and pads the last group: "ab" is 0x6162, which becomes "YWI=".
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast comes before the shift because char may be signed. A byte such as 0xFF would
    // otherwise widen to a negative number and overwrite the bits of its neighbours.
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string form_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // isalnum is undefined for negative values, hence the cast. Escaping whatever is not a letter
    // or digit covers the "+", "/" and "=" of Base64. That matters most for "+", which stands for
    // a space in a form-encoded query.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      const auto b = static_cast<std::uint8_t>(c);
      out += "%" + hex::encode(std::span<const std::uint8_t>(&b, 1));
    }
  }
  return out;
}

std::string fid_of(std::string_view code) {
  // The first eight bytes of the SHA-256 of the whole code, kept as raw bytes. A zero byte may be
  // among them, so the length is passed and the result must not be handled as a C string. In a
  // fragment's URL it appears as 16 hex digits.
  const auto digest = digest::sha256(code);
  return std::string(reinterpret_cast<const char*>(digest.data()), 8);
}

// The phone's fragments of `code`, in index order.
std::vector<std::string> fragments(std::string_view code, std::size_t count, std::string fid = {}) {
  // Without a fid the fragments are honest. Passing one gives fragments that agree with each other
  // but whose fid is not the hash of the code, which the refusal tests need.
  if (fid.empty()) fid = fid_of(code);
  // Rounded up, so that count shares are enough for the whole code: ten characters in three parts
  // give shares of 4, 4 and 2. count must not be zero.
  const std::size_t size = (code.size() + count - 1) / count;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    // The data starts with a header of ten bytes: the fid, the index and the count. The same three
    // values stand again in the query as fid, i and t, so a reader can hold one against the other.
    // Index and count are one byte each, which limits count to 255.
    std::string data = fid;
    data += static_cast<char>(i);
    data += static_cast<char>(count);
    // substr throws when it starts behind the end, and rounding up can lead there. Five characters
    // in four parts have a share size of 2, so the last part would start at 6; the min moves it to
    // 5 and the share is empty.
    data += std::string(code.substr(std::min(code.size(), i * size), size));
    lines.push_back("zulto://mesh?v=1&d=" + form_escape(base64(data)) + "&fid=" +
                    hex::encode(std::string_view(fid)) + "&i=" + std::to_string(i) + "&t=" + std::to_string(count));
  }
  return lines;
}

std::string lines(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts)
    out += p + "\n";
  return out;
}

// The text with its first character written as "%" and the hex of that byte with the top bit set.
std::string high_bit_first(const std::string& text) {
  // The first character of the encoded code is "c", 0x63, and it becomes "%E3". A decoder that
  // masks to seven bits would still see "c" and accept it. The text must not be empty or begin
  // with an escape, since only the first character is replaced.
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(text[0]) | 0x80U;
  return std::string("%") + kHex[byte >> 4] + kHex[byte & 0xF] + text.substr(1);
}

TEST(PhoneCodeJoin, joins_fragments_in_any_order_and_refuses_incomplete_or_mixed_sets) {
  const std::string code = kPrefix + kTx;
  const auto three = fragments(code, 3);
  // Another code under its own fid. Its fragments fit the same count, so only the fid tells them
  // from the first set.
  const auto other = fragments(kPrefix + build(1, {TxIn{}}, {TxOut{}}), 3);
  // The second code again, now under the first one's fid. The two codes differ in the version
  // digit, at position 33 of 204, which lies in the first share of 68 characters. So fragment 0 of
  // each set claims the same place with different bytes.
  const auto same_fid = fragments(kPrefix + build(1, {TxIn{}}, {TxOut{}}), 3, fid_of(code));
  // The fid in the bytes and the one in the query agree here, but neither is the hash of the code.
  // The fault shows only once the parts are put together and hashed.
  const auto forged = fragments(code, 2, std::string(8, '\x07'));
  // The reverse case: the bytes keep the true fid and only the query is changed, by sixteen hex
  // digits so that its form stays right. Searching for "fid=" cannot hit the data, because there
  // "=" is escaped.
  auto lying = fragments(code, 2);
  for (auto& l : lying)
    l.replace(l.find("fid=") + 4, 16, std::string(16, 'a'));
  // Incomplete and contradictory are kept apart: fragments that agree but leave a gap give
  // kMissing, so the user knows to paste more, while a conflict or a malformed line gives kRefusal
  // even when the set is also incomplete. Repeating an identical fragment does no harm. A single
  // line without fid, i and t holds the whole code in d.
  struct Case {
    const char* what;
    std::string pasted;
    Result<std::string> want;
  } cases[] = {
      {"a plain code", code, code},
      {"the order 2, 0, 1", lines({three[2], three[0], three[1]}), code},
      {"blank lines and CRLF", "\r\n  " + three[1] + " \r\n\n" + three[0] + "\r\n" + three[2], code},
      {"a fragment twice", lines({three[0], three[1], three[1], three[2]}), code},
      {"one fragment", lines({three[1]}), fail(kMissing)},
      {"one missing", lines({three[0], three[2]}), fail(kMissing)},
      {"two codes mixed", lines({three[0], other[1], three[2]}), fail(kRefusal)},
      {"one index with two shares", lines({three[0], same_fid[0], three[1], three[2]}), fail(kRefusal)},
      {"a fid the bytes do not repeat", lines(lying), fail(kRefusal)},
      {"a hash that is not the fid", lines(forged), fail(kRefusal)},
      {"a line of another form", lines({three[0], code, three[1], three[2]}), fail(kRefusal)},
      {"another host", lines({three[0], "zulto://MESH" + three[1].substr(11), three[2]}), fail(kRefusal)},
      {"an extra key", lines({three[0], three[1] + "&x=", three[2]}), fail(kRefusal)},
      {"a key twice", lines({three[0], three[1] + "&i=1", three[2]}), fail(kRefusal)},
      {"an index at the count", lines({three[0], three[1], three[2].substr(0, three[2].find("&i=")) + "&i=3&t=3"}),
       fail(kRefusal)},
      {"the whole code in one line", "zulto://mesh?v=1&d=" + form_escape(base64(code)), code},
      {"Base64 without its padding", "zulto://mesh?v=1&d=" + base64("ab").substr(0, 3), fail(kRefusal)},
      {"a raw plus sign", "zulto://mesh?v=1&d=" + std::string("++++"), fail(kRefusal)},
      // "YWI=" is "ab"; "YWJ=" leaves a set bit over, which no encoder writes.
      {"Base64 with bits left over", "zulto://mesh?v=1&d=" + std::string("YWJ="), fail(kRefusal)},
      // The first Base64 character with its top bit set: no Base64 character, though its low seven bits are.
      {"a byte above 0x7F in the Base64",
       "zulto://mesh?v=1&d=" + high_bit_first(form_escape(base64(code))), fail(kRefusal)},
      {"over 600 000 characters", three[0] + std::string(600'000, ' '), fail(kRefusal)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(phone::join(c.pasted), c.want) << c.what;
}

// ---------------------------------------------------------------------------
// Against the independent reader, on generated codes

Json oracle_view(const Result<phone::Signed>& got) {
  // A refusal becomes null, which is how the independent reader reports it. Only the fact of a
  // refusal is compared, not its wording. Values are passed as decimal text, so the comparison
  // does not hang on how either side stores large numbers.
  if (!got) return nullptr;
  Json inputs = Json::array();
  for (const auto& in : got->inputs)
    inputs.push_back({{"txid", in.txid}, {"vout", in.vout}});
  Json outputs = Json::array();
  for (const auto& out : got->outputs)
    outputs.push_back({{"value", std::to_string(out.value)}, {"script", hex::encode(std::span<const std::uint8_t>(out.script))}});
  return {{"hex", got->hex}, {"inputs", inputs}, {"outputs", outputs}};
}

// A transaction near the format's edges, then written as a code with one of
// the URL's variations, then perhaps damaged. Each choice leans to the form
// the phone writes, so that a fair share of the codes is read.
template <class T>
T pick(std::initializer_list<std::pair<std::size_t, T>> weighted) {
  // Each pair is a weight and then the value. The star draws at once, so this may only be called
  // while RapidCheck is generating, as inside gen::exec below.
  return *rc::gen::weightedElement<T>(weighted);
}

rc::Gen<std::string> code_gen() {
  return rc::gen::exec([] {
    // Versions 1 and 2 are readable and together have 9 of the 11 weights. The choices multiply
    // over a code, so a little more weight on the bad ones would leave hardly any code readable.
    const auto version = pick<std::uint32_t>({{6, 2}, {3, 1}, {1, 0}, {1, 3}});
    const auto n_in = pick<std::size_t>({{1, 0}, {6, 1}, {3, 2}, {2, 3}});
    std::vector<TxIn> ins(n_in);
    for (auto& in : ins) {
      // Three previous transactions and three indexes make nine possible spends, so codes with two
      // or three inputs sometimes spend the same output twice.
      in.prev = pick<std::string>({{3, std::string(64, '1')}, {3, std::string(64, 'a')}, {3, "00" + std::string(62, 'f')}});
      in.vout = pick<std::uint32_t>({{3, 0}, {3, 1}, {3, 0xffffffff}});
      // The sizes are in bytes, doubled for hex. Zero makes an unsigned input, and 253 is the
      // first size that needs the three-byte length. The output scripts below stand on both sides
      // of that step with 252 and 253.
      in.script = std::string(2 * pick<std::size_t>({{1, 0}, {2, 1}, {6, 72}, {1, 253}}), 'c');
    }
    const auto n_out = pick<std::size_t>({{1, 0}, {6, 1}, {3, 2}, {2, 3}});
    std::vector<TxOut> outs(n_out);
    for (auto& out : outs) {
      out.value = pick<std::uint64_t>({{4, 1}, {2, 0}, {2, (std::uint64_t{1} << 53) - 1}, {1, std::uint64_t{1} << 53}, {1, ~std::uint64_t{0}}});
      out.script = std::string(2 * pick<std::size_t>({{2, 0}, {6, 25}, {1, 252}, {1, 253}}), 'd');
    }
    std::string raw = build(version, ins, outs);
    // The upper bound is not drawn, so this is 0 to 11 and three in twelve transactions are
    // damaged.
    switch (*rc::gen::inRange(0, 12)) {
      case 0:
        raw += "00";
        break;
      case 1:
        // Cuts whole bytes, so the number of digits stays even and the refusal has to come from
        // reading the fields. At most 39 bytes go, and fewer than there are: the smallest
        // transaction built here has ten bytes and loses at most nine.
        raw = raw.substr(0, raw.size() - 2 * *rc::gen::inRange<std::size_t>(1, std::min<std::size_t>(raw.size() / 2, 40)));
        break;
      case 2: {
        const auto at = *rc::gen::inRange<std::size_t>(0, raw.size());
        // One character is overwritten. Some choices are still hex and change a field, or nothing
        // at all; others are not hex, and "%" and "+" have a meaning of their own in a query.
        raw[at] = *rc::gen::element('0', 'f', 'F', 'g', ' ', '%', '+');
        break;
      }
      default:
        break;
    }
    if (*rc::gen::arbitrary<bool>())
      std::ranges::transform(raw, raw.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // Control characters stand beside the usual white space because URL readers differ on which
    // they strip. No expected answer is written down here or for the variations below; the
    // independent reader gives it.
    const std::string lead = pick<std::string>({{6, ""}, {2, " "}, {1, "\n\t"}, {1, "\x01"}});
    const std::string trail = pick<std::string>({{6, ""}, {2, " \r\n"}, {1, "\x1f"}});
    const std::string start = pick<std::string>(
        {{12, "sablewick://transaction?"}, {2, "SableWick://transaction?"}, {1, "sablewick://Transaction?"},
         {1, "sablewick://transaction/?"}, {1, "sablewick://transaction:?"}, {1, "sablewick://transaction:1?"},
         {1, "sablewick://@transaction?"}, {1, "sablewick://:@transaction?"}, {1, "sablewick://a@transaction?"},
         {1, "sablewick:transaction?"}, {1, "sablewick://transac\ttion?"}, {1, "sablewick://transaction"}});
    // "%76" is "v" and "%65" is "e", so one form has both key names partly or wholly escaped. In
    // "v=1+" the plus decodes to a space, which makes the value something other than "1".
    const std::string query = pick<std::string>(
        {{12, "v=1&hex=" + raw}, {2, "hex=" + raw + "&v=1"}, {1, "v=1&hex=" + raw + "&"}, {1, "&&v=1&&hex=" + raw},
         {1, "v=1&v=1&hex=" + raw}, {1, "v=2&hex=" + raw}, {1, "v=1&hex=" + raw + "&x"}, {1, "%76=1&h%65x=" + raw},
         {1, "v=1+&hex=" + raw}});
    const std::string end = pick<std::string>({{8, ""}, {1, "#"}, {1, "#x"}});
    return lead + start + query + end + trail;
  });
}

RC_GTEST_PROP(PhoneCodeOracle, the_reader_agrees_with_an_independent_one, ()) {
  // Forty codes go to the other reader in one run, and its answers are matched by position.
  const auto codes = *rc::gen::container<std::vector<std::string>>(40, code_gen());
  const Json theirs = oracle::run("transaction_code.mjs", {{"codes", codes}})["codes"];
  // Most generated codes are refused; the corpus is worth something only
  // when some of each run are read.
  const auto read = std::ranges::count_if(theirs, [](const Json& j) { return !j.is_null(); });
  // Only reported, not required: the tags show how often a run held readable codes. A change to
  // the weights above that makes "none read" common leaves this property proving little.
  RC_TAG(read == 0 ? "none read" : read < 4 ? "a few read" : "several read");
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const Json mine = oracle_view(phone::parse(codes[i]));
    RC_LOG() << Json(codes[i]).dump() << "\n-> " << theirs[i].dump() << "\n";
    RC_ASSERT(mine == theirs[i]);
  }
}

rc::Gen<std::string> pasted_gen() {
  return rc::gen::exec([] {
    // One to three inputs, and a default output. The second code pays a different output, so the
    // two can never be the same text.
    const auto a = kPrefix + build(*rc::gen::element<std::uint32_t>(1, 2), distinct_inputs(*rc::gen::inRange<std::size_t>(1, 4)), {TxOut{}});
    const auto b = kPrefix + build(1, {TxIn{}}, {TxOut{5, "51"}});
    // Both codes are cut into the same number of parts, from 1 to 7, so that a fragment moved
    // across still agrees on the count. With one part, dropping it leaves an empty text.
    const auto count = *rc::gen::inRange<std::size_t>(1, 8);
    auto parts = fragments(a, count);
    const auto others = fragments(b, count);
    // Four of the seven values change the set and the other three leave it whole. A fragment of
    // the other code may also replace one with a different index, which makes a gap as well as a
    // conflict.
    switch (*rc::gen::inRange(0, 7)) {
      case 0:  // one dropped
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(*rc::gen::inRange<std::size_t>(0, parts.size())));
        break;
      case 1:  // one repeated
        parts.push_back(parts[*rc::gen::inRange<std::size_t>(0, parts.size())]);
        break;
      case 2:  // one of another code
        parts[*rc::gen::inRange<std::size_t>(0, parts.size())] = others[*rc::gen::inRange<std::size_t>(0, others.size())];
        break;
      case 3: {  // one character changed
        auto& line = parts[*rc::gen::inRange<std::size_t>(0, parts.size())];
        line[*rc::gen::inRange<std::size_t>(0, line.size())] = *rc::gen::element('A', '0', '=', '&', '%', '+', '#', '/');
        break;
      }
      default:
        break;
    }
    // The seed is drawn from RapidCheck, so a failing case replays with the same order. A seed
    // from anywhere else would make failures impossible to repeat or shrink.
    std::shuffle(parts.begin(), parts.end(), std::mt19937(*rc::gen::arbitrary<unsigned>()));
    std::string out;
    for (const auto& p : parts)
      out += *rc::gen::element<std::string>("", " ", "\r") + p + *rc::gen::element<std::string>("\n", "\r\n", "\n\n");
    return out;
  });
}

RC_GTEST_PROP(PhoneCodeOracle, joins_agree_with_an_independent_reader, ()) {
  const auto pasted = *rc::gen::container<std::vector<std::string>>(30, pasted_gen());
  const Json theirs = oracle::run("transaction_code.mjs", {{"joins", pasted}})["joins"];
  for (std::size_t i = 0; i < pasted.size(); ++i) {
    const auto mine = phone::join(pasted[i]);
    const Json& want = theirs[i];
    RC_LOG() << pasted[i] << "\n-> " << want.dump() << "\n";
    // Here the kind of refusal is compared too: "missing" must match kMissing, and any other error
    // of the independent reader must match kRefusal.
    if (want.contains("text")) {
      RC_ASSERT(mine.has_value());
      RC_ASSERT(*mine == want["text"].get<std::string>());
    } else {
      RC_ASSERT(!mine.has_value());
      RC_ASSERT(mine.error() == (want["error"] == "missing" ? kMissing : kRefusal));
    }
  }
}

// Any text at all: an answer, never a crash (the sanitizers watch).
RC_GTEST_PROP(PhoneCodeProperty, any_text_is_read_or_refused, (const std::string& text)) {
  const auto code = phone::parse(text);
  if (!code) RC_ASSERT(code.error() == kRefusal);
  // Random text hardly ever begins like a code and would be turned away at once. With the prefix
  // in front it gets as far as the query and the hex. The fragment prefix below does the same for
  // join().
  const auto prefixed = phone::parse(kPrefix + text);
  if (!prefixed) RC_ASSERT(prefixed.error() == kRefusal);
  const auto plain = phone::join(text);
  if (!plain) RC_ASSERT(plain.error() == kRefusal || plain.error() == kMissing);
  const auto joined = phone::join("zulto://mesh?" + text);
  if (!joined) RC_ASSERT(joined.error() == kRefusal || joined.error() == kMissing);
  // The text also serves as script bytes. The answer is ignored, as there is nothing to compare it
  // with; the call only has to return.
  const auto bytes = std::vector<std::uint8_t>(text.begin(), text.end());
  (void)phone::displayed_asset(bytes);
}

// ---------------------------------------------------------------------------
// Review and send against a scripted node

// Answers by method; a method without an answer fails like a node that is down.
struct Script {
  // Taken by scripted() when it notes a call and looks up the answer, and by count(). A call that
  // was cut off may still be running while the test goes on.
  std::mutex mutex;
  std::map<std::string, std::function<std::expected<Json, vezav::RpcFailure>(const Json&)>> answers;
  std::map<std::string, std::chrono::milliseconds> delays;
  // Method names in the order the calls came in. A call is noted before its delay and before its
  // answer is known, so failed and abandoned calls count as well.
  std::vector<std::string> asked;

  std::size_t count(const std::string& method) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::ranges::count(asked, method));
  }
};

// The arguments are taken by value because the coroutine can outlive the caller's expression.
// References could dangle once it is suspended in the sleep.
rt::Task<std::expected<Json, vezav::RpcFailure>> scripted(std::shared_ptr<Script> s, std::string method, Json params) {
  std::function<std::expected<Json, vezav::RpcFailure>(const Json&)> answer;
  std::chrono::milliseconds delay{0};
  {
    // The answer and the delay are copied out so that the lock ends with this block. Holding a
    // std::mutex over the co_await would stop other calls for the whole delay.
    std::lock_guard lock(s->mutex);
    s->asked.push_back(method);
    if (const auto it = s->answers.find(method); it != s->answers.end()) answer = it->second;
    if (const auto it = s->delays.find(method); it != s->delays.end()) delay = it->second;
  }
  if (delay.count() > 0) co_await rt::sleep(delay);
  // The failure has no code, which is how a node that did not answer differs from one that
  // answered with an error. The code under test chooses its wording by that.
  if (!answer) co_return std::unexpected(vezav::RpcFailure{std::nullopt, method + ": 연결하지 못했습니다"});
  co_return answer(params);
}

companion::ChainRpc node_of(std::shared_ptr<Script> s) {
  // The lambda holds the shared script, so replacing the fixture's pointer does not pull it away
  // from calls still under way.
  return [s](std::string method, Json params) { return scripted(s, std::move(method), std::move(params)); };
}

std::expected<Json, vezav::RpcFailure> failure(std::int64_t code, std::string message = "error") {
  // An error the node itself gave, with a code, unlike the missing answer in scripted().
  return std::unexpected(vezav::RpcFailure{code, std::move(message)});
}

// The twenty bytes in this script are the same 0x33 bytes that the two addresses below encode.
const std::string kPayTo = "76a914" + std::string(40, '3') + "88ac";
// Base58Check of version 60 and twenty 0x33 bytes, and of version 111.
const std::string kMainAddress = "RDwusjk9LrtwqHzcg4FazYnZVNJzE7JWJg";
const std::string kTestAddress = "mkBg6GwqZ4XdYQ72vTEqiwfgb6T6WRSDm5";

struct Review : testing::Test {
  // The members are initialised in this order and each uses the one before, so they must not be
  // moved. The second output has no value and an empty script, which is not a supported type; it
  // shows how such an output is presented.
  std::string raw = build(2, distinct_inputs(2), {TxOut{150'000'000, kPayTo}, TxOut{0, ""}});
  std::string code = kPrefix + raw;
  std::string id = companion::txid(raw).value();
  std::shared_ptr<Script> s = std::make_shared<Script>();

  // A node that agrees with everything. Tests change single answers afterwards, and the tables
  // call this again by hand after putting in a fresh Script. It does not clear asked or the delays
  // itself.
  void SetUp() override {
    s->answers["getblockchaininfo"] = [](const Json&) -> std::expected<Json, vezav::RpcFailure> {
      return Json{{"chain", "main"}, {"initialblockdownload", false}, {"blocks", 10}, {"bestblockhash", std::string(64, 'b')}};
    };
    // The lambda reads id when it is called, so a test that changes raw, code and id together gets
    // the matching answer without setting this up again.
    s->answers["decoderawtransaction"] = [this](const Json&) -> std::expected<Json, vezav::RpcFailure> {
      return Json{{"txid", id},
                  {"vout",
                   {{{"n", 0}, {"scriptPubKey", {{"hex", kPayTo}, {"addresses", {kMainAddress}}}}},
                    {{"n", 1}, {"scriptPubKey", {{"hex", ""}, {"type", "nonstandard"}}}}}}};
    };
    // The good case is an error here: -5 means the node does not know the transaction yet, and the
    // review goes on. An answer would mean it is already known.
    s->answers["getrawtransaction"] = [](const Json&) { return failure(-5, "No such mempool transaction"); };
    s->answers["gettxout"] = [](const Json& p) -> std::expected<Json, vezav::RpcFailure> {
      // p[1] is the output index. The two inputs bring 1.0 and 0.5001, in all 1.5001; less the 1.5
      // paid out, that leaves the fee of 0.00010000 expected below.
      return Json{{"value", p[1] == 0 ? 1.0 : 0.5001}};
    };
  }
  Result<Json> review(phone::Limits limits = {}) { return rt::block(phone::review(node_of(s), code, limits)); }
};

TEST_F(Review, explains_the_transaction_from_the_code_and_the_nodes_answers) {
  const auto got = review();
  ASSERT_TRUE(got) << got.error();
  const Json want = {{"hex", raw},
                     {"txid", id},
                     {"outputs",
                      {{{"index", 0}, {"addresses", {kMainAddress}}, {"rvn", "1.50000000"}, {"assetKnown", true}, {"asset", nullptr}},
                       {{"index", 1}, {"addresses", Json::array()}, {"rvn", "0.00000000"}, {"assetKnown", false}, {"asset", nullptr}}}},
                     {"fee", "0.00010000"}};
  // The written-out JSON is compared, so the exact form counts: amounts as text, an empty list
  // where the node names no addresses, and null for the asset in both outputs. Only assetKnown
  // tells "no asset" from "could not tell".
  EXPECT_EQ(got->dump(), want.dump());
  EXPECT_EQ(s->count("sendrawtransaction"), 0u) << "a review sends nothing";
}

TEST_F(Review, refuses_as_the_failure_table_says) {
  using Answer = std::function<std::expected<Json, vezav::RpcFailure>(const Json&)>;
  // A null Answer in the table removes the method from the script, which then acts as if the node
  // were down. value() instead answers with the same JSON each time.
  auto value = [](Json v) -> Answer { return [v](const Json&) -> std::expected<Json, vezav::RpcFailure> { return v; }; };
  auto info = [&](Json patch) {
    Json v = {{"chain", "main"}, {"initialblockdownload", false}};
    v.update(patch);
    return value(v);
  };
  // The second output is always right, so only the first script or the id can cause the refusal. A
  // null txid stands for the right one and is filled in by the loop.
  auto decoded = [&](Json spk0, Json txid) {
    return value({{"txid", txid}, {"vout", {{{"scriptPubKey", spk0}}, {{"scriptPubKey", {{"hex", ""}}}}}}});
  };
  // The node's decoding is not taken at its word: id, scripts and number of outputs must match
  // what was read from the code, and its addresses must be valid for the main network. In the
  // mempool look-up only the error -5 lets the review go on; any other failure stops it.
  struct Case {
    const char* what;
    std::string method;
    Answer answer;
    std::string want;
  } cases[] = {
      {"node down", "getblockchaininfo", nullptr, kNoServer},
      {"test chain", "getblockchaininfo", info({{"chain", "test"}}), kMainnetOnly},
      {"regtest chain", "getblockchaininfo", info({{"chain", "regtest"}}), kMainnetOnly},
      {"initial download", "getblockchaininfo", info({{"initialblockdownload", true}}), kSyncing},
      {"download flag as a number", "getblockchaininfo", info({{"initialblockdownload", 0}}), kSyncing},
      // The node answered, just not with a main chain: not a node that is down.
      {"chain state that is not an object", "getblockchaininfo", value(Json::array()), kMainnetOnly},
      {"chain state without a chain", "getblockchaininfo", value({{"initialblockdownload", false}}), kMainnetOnly},
      {"decoder fails", "decoderawtransaction", nullptr, kRefusal},
      {"decoder names another id", "decoderawtransaction", decoded({{"hex", kPayTo}}, std::string(64, 'e')), kRefusal},
      {"decoder shows another script", "decoderawtransaction", decoded({{"hex", "51"}}, nullptr), kRefusal},
      {"decoder has one output too few", "decoderawtransaction", nullptr, kRefusal},
      {"a test-network address", "decoderawtransaction",
       decoded({{"hex", kPayTo}, {"addresses", {kTestAddress}}}, nullptr), kMainnetOnly},
      {"an address with a broken checksum", "decoderawtransaction",
       decoded({{"hex", kPayTo}, {"addresses", {kMainAddress.substr(0, 33) + "X"}}}, nullptr), kMainnetOnly},
      {"an address that is not a text", "decoderawtransaction", decoded({{"hex", kPayTo}, {"addresses", {5}}}, nullptr),
       kMainnetOnly},
      {"already known", "getrawtransaction", value({{"txid", "x"}}), kKnown},
      {"look-up fails otherwise", "getrawtransaction", [](const Json&) { return failure(-1, "busy"); }, kNoServer},
  };
  for (Case& c : cases) {
    // Each case starts from the agreeing node and then changes one method. The fresh Script at the
    // end of the loop also empties the list of calls, which the count below relies on.
    SetUp();
    Answer answer = c.answer;
    if (answer && c.method == "decoderawtransaction") {
      // Fill in the right id where the case leaves it null.
      answer = [this, answer](const Json& p) {
        auto v = answer(p);
        if (v && (*v)["txid"].is_null()) (*v)["txid"] = id;
        return v;
      };
    }
    // Its null in the table would mean a decoder that fails. The real answer, one output where the
    // code has two, is put in here instead.
    if (std::string(c.what) == "decoder has one output too few")
      answer = value({{"txid", id}, {"vout", {{{"scriptPubKey", {{"hex", kPayTo}}}}}}});
    if (answer) {
      s->answers[c.method] = answer;
    } else {
      s->answers.erase(c.method);
    }
    const auto got = review();
    EXPECT_EQ(got, std::unexpected(c.want)) << c.what;
    // The order is part of the rule: on a wrong chain the review ends before the code is passed to
    // the node at all.
    if (c.want == kMainnetOnly && c.method == "getblockchaininfo") {
      EXPECT_EQ(s->count("decoderawtransaction"), 0u) << c.what << ": nothing decoded";
    }
    s = std::make_shared<Script>();
  }
}

TEST_F(Review, goes_on_without_a_fee_it_cannot_work_out) {
  using Answer = std::function<std::expected<Json, vezav::RpcFailure>(const Json&)>;
  // A fee that cannot be worked out exactly is null and the rest of the review stands. 1.000000005
  // has a ninth decimal and is not rounded to whole units. Two inputs of 0.5 bring 1.0 against 1.5
  // paid out, and no negative fee is shown.
  struct Case {
    const char* what;
    Answer gettxout;
  } cases[] = {
      {"an input the node does not have", [](const Json&) -> std::expected<Json, vezav::RpcFailure> { return Json(nullptr); }},
      {"a failed look-up", [](const Json&) { return failure(-1); }},
      {"a value that is a text", [](const Json&) -> std::expected<Json, vezav::RpcFailure> { return Json{{"value", "1"}}; }},
      {"half a satoshi", [](const Json&) -> std::expected<Json, vezav::RpcFailure> { return Json{{"value", 1.000000005}}; }},
      {"inputs below the outputs", [](const Json&) -> std::expected<Json, vezav::RpcFailure> { return Json{{"value", 0.5}}; }},
      {"a negative value", [](const Json&) -> std::expected<Json, vezav::RpcFailure> { return Json{{"value", -1.0}}; }},
  };
  for (const Case& c : cases) {
    s->answers["gettxout"] = c.gettxout;
    const auto got = review();
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ((*got)["fee"], nullptr) << c.what;
  }

  // The three change together: the decoder answers with id, and a stale one would have the review
  // refused.
  raw = build(2, distinct_inputs(21), {TxOut{150'000'000, kPayTo}, TxOut{0, ""}});
  code = kPrefix + raw;
  id = companion::txid(raw).value();
  // The cases above did look up inputs, so the list must be emptied first. The count is the real
  // proof here, since gettxout still gives the negative value of the last case and the fee would
  // be null either way.
  s->asked.clear();
  const auto many = review();
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ((*many)["fee"], nullptr);
  EXPECT_EQ(s->count("gettxout"), 0u) << "21 inputs are not looked up";
}

TEST_F(Review, a_slow_fee_is_left_out_and_a_slow_node_ends_the_review) {
  s->delays["gettxout"] = 1s;
  // Two limits apply. Running over the fee limit only leaves the fee out; running over the review
  // limit fails the whole review with the same message as a node that is down.
  const auto slow_fee = review({.review = 30s, .fee = 20ms});
  ASSERT_TRUE(slow_fee) << slow_fee.error();
  EXPECT_EQ((*slow_fee)["fee"], nullptr);

  s->delays["getblockchaininfo"] = 1s;
  EXPECT_EQ(review({.review = 20ms, .fee = 3s}), std::unexpected(kNoServer));
  // This wait has to be longer than the longest delay set above, one second. Raise it if a delay
  // is raised: some answers refer to the fixture, which goes when the test ends.
  rt::block(rt::sleep(1200ms));  // let the calls cut off end before the script goes
}

struct Send : Review {
  // An empty "with" sends the fixture's own code, so an empty code cannot be tested through this
  // helper.
  Result<Json> send(std::string expected, bool confirmed = true, std::string with = {}) {
    return rt::block(phone::send(node_of(s), with.empty() ? code : with, std::move(expected), confirmed));
  }
  void SetUp() override {
    // The base fixture comes first, because a send asks the node about its chain before it hands
    // the transaction over.
    Review::SetUp();
    s->answers["sendrawtransaction"] = [this](const Json&) -> std::expected<Json, vezav::RpcFailure> { return Json(id); };
  }
};

TEST_F(Send, sends_only_a_confirmed_code_with_the_reviewed_id) {
  // The id must match character for character. The same id in capitals is refused, although it
  // names the same transaction.
  std::string upper = id;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(send(id, false), std::unexpected(std::string("거래 내용을 확인한 뒤 보내기 단추를 눌러 주세요.")));
  // With no confirmation the message is about confirming, even for a text that is no code at all:
  // the confirmation is checked before the code is read.
  EXPECT_EQ(send(id, false, "not a code"), std::unexpected(std::string("거래 내용을 확인한 뒤 보내기 단추를 눌러 주세요.")));
  EXPECT_EQ(send(upper), std::unexpected(kRefusal));
  EXPECT_EQ(send(id, true, kPrefix + "00"), std::unexpected(kRefusal));
  // This covers the four calls above. Missing confirmation, a wrong id and an unreadable code are
  // settled before the first question to the node.
  EXPECT_TRUE(s->asked.empty()) << "the node is not asked";
  const auto sent = send(id);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, Json({{"txid", id}}));
  EXPECT_EQ(s->count("sendrawtransaction"), 1u);
}

TEST_F(Send, words_every_way_a_send_ends) {
  using Answer = std::function<std::expected<Json, vezav::RpcFailure>(const Json&)>;
  auto value = [](Json v) -> Answer { return [v](const Json&) -> std::expected<Json, vezav::RpcFailure> { return v; }; };
  // sends is how often sendrawtransaction may be called. It is 0 when the chain check stops the
  // send and 1 in the other cases, failures included. Node down and syncing share one message
  // here, while a review words them separately.
  struct Case {
    const char* what;
    std::string method;
    Answer answer;
    std::string want;
    std::size_t sends;
  } cases[] = {
      {"node down", "getblockchaininfo", nullptr, "메인넷 노드의 연결과 동기화 상태를 확인하세요.", 0},
      {"still syncing", "getblockchaininfo", value({{"chain", "main"}, {"initialblockdownload", true}}),
       "메인넷 노드의 연결과 동기화 상태를 확인하세요.", 0},
      {"refused", "sendrawtransaction", [](const Json&) { return failure(-26, "16: mandatory-script-verify-flag-failed"); },
       "서버가 거래를 거부했습니다. 서명·잔액·수수료를 폰에서 다시 확인하세요.", 1},
      {"known", "sendrawtransaction", [](const Json&) { return failure(-26, "18: txn-already-in-mempool"); }, kKnown, 1},
      {"timed out", "sendrawtransaction",
       [](const Json&) -> std::expected<Json, vezav::RpcFailure> {
         return std::unexpected(vezav::RpcFailure{std::nullopt, "SENT_UNKNOWN: sendrawtransaction"});
       },
       kUnknown, 1},
      {"another id", "sendrawtransaction", value(std::string(64, 'e')), kUnknown, 1},
      {"not a text", "sendrawtransaction", value(5), kUnknown, 1},
  };
  // An answer with another id, or one that is not text, ends as unknown and not as refused: the
  // node took the call, so the transaction may be out. For the same reason a time-out is not
  // followed by a second try.
  for (const Case& c : cases) {
    SetUp();
    if (c.answer) {
      s->answers[c.method] = c.answer;
    } else {
      s->answers.erase(c.method);
    }
    EXPECT_EQ(send(id), std::unexpected(c.want)) << c.what;
    EXPECT_EQ(s->count("sendrawtransaction"), c.sends) << c.what << ": never repeated";
    s = std::make_shared<Script>();
  }
}

}  // namespace
}  // namespace phone_code_test
