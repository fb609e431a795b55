// The test phone itself, before it judges the desk: it must read offers by
// every rule, derive ids and codes from the texts the wallet link hashes, and
// its gift wraps must be what nostr-tools reads (and the other way round),
// over the relay doubles, TLS included.
#include <string>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/hex.h"
#include "harness.h"
#include "support/oracle.h"

namespace wallet_link_e2e {
namespace {

// The words never change, so the xpub and the addresses derived from them are the same in every
// run. Of a sound offer's members only the expiry moves with the clock.
const std::string kWords = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kDeskSk = "0000000000000000000000000000000000000000000000000000000000000003";
// The public key of kDeskSk, and the two must change together: offers name this key and wraps are
// tagged for it, while the tests open those wraps and sign the desk's parts with the secret one.
const std::string kDeskKey = "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";

// Recomputes an id apart from the phone, so a link id is compared with a hash made here and not
// with the phone's own word.
std::string hashed(const std::string& text) { return hex::encode(digest::sha256(text)); }

class WalletLinkPhone : public PhoneOnly {
 public:
  Json account(const std::string& path = "m/44'/175'/0'") {
    return phone_->must({{"do", "account"}, {"words", kWords}, {"path", path}});
  }
  // Nine members exactly, which the "a tenth member" and "eight members" cases rely on. The expiry
  // lies 60 seconds after this call, so a test has to finish reading the offer within that minute;
  // 70 seconds ahead is already refused.
  Json good_offer() {
    const Json a = account();
    return {{"v", 1},
            {"chain", "rvn-main"},
            {"account", 0},
            {"desktopKey", kDeskKey},
            {"name", "데스크탑 지갑"},
            {"xpub", a["xpub"]},
            {"firstAddress", a["firstAddress"]},
            {"nonce", std::string(64, 'a')},
            {"expires", now_ms() + 60'000}};
  }
  // Making the text has to succeed even for an offer that breaks a rule, so that step uses must.
  // Reading it uses ask, because there a refusal is an answer the caller wants to inspect.
  Json read(const Json& offer) {
    const Json text = phone_->must({{"do", "offer_text"}, {"offer", offer}});
    return phone_->ask({{"do", "read_offer"}, {"text", text["text"]}});
  }
};

TEST_F(WalletLinkPhone, reads_a_sound_offer_with_the_link_id_and_code_of_the_hashed_texts) {
  const Json offer = good_offer();
  const Json text = phone_->must({{"do", "offer_text"}, {"offer", offer}});
  // The text is "SWWL1." and the canonical JSON, base64url without padding.
  EXPECT_EQ(text["text"].get<std::string>().rfind("SWWL1.", 0), 0u);
  EXPECT_EQ(text["text"].get<std::string>().find('='), std::string::npos);
  const Json phone = phone_->must({{"do", "keys"}});
  const Json r = phone_->must({{"do", "read_offer"}, {"text", text["text"]}});
  EXPECT_EQ(r["canonical"], true);
  const std::string pub = phone["pub"];
  // The hashed text is spelled out byte for byte, with members in alphabetical order and no
  // spaces, since one different byte gives another hash. The "id" and "code" words in the prefixes
  // keep the two hashed texts apart.
  EXPECT_EQ(r["linkId"], hashed("sablewick-wallet-link-v1|id|{\"desktopKey\":\"" + kDeskKey + "\",\"nonce\":\"" +
                                std::string(64, 'a') + "\",\"phoneKey\":\"" + pub + "\"}"));
  // The code covers the account path, which the offer does not carry as a member, besides both
  // keys, the chain, the nonce, the xpub and the first address. If the two sides differ in one of
  // these, they hash different texts.
  const std::string code_text = "sablewick-wallet-link-v1|code|{\"chain\":\"rvn-main\",\"desktopKey\":\"" + kDeskKey +
                                "\",\"firstAddress\":\"" + offer["firstAddress"].get<std::string>() +
                                "\",\"nonce\":\"" + std::string(64, 'a') + "\",\"path\":\"m/44'/175'/0'\",\"phoneKey\":\"" +
                                pub + "\",\"xpub\":\"" + offer["xpub"].get<std::string>() + "\"}";
  const auto d = digest::sha256(code_text);
  // The first four digest bytes, highest first. Bytes 00 01 e2 40 give 123456.
  const std::uint32_t n = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3];
  std::string code = std::to_string(n % 1'000'000);
  // The number loses its leading zeros: n = 5000042 leaves "42", and four zeros make it "000042".
  // The remainder is at most 999999, so the code is never longer than six digits and the count
  // cannot wrap below zero.
  code.insert(0, 6 - code.size(), '0');
  EXPECT_EQ(r["code"], code);
}

TEST_F(WalletLinkPhone, first_address_is_the_stand_in_wallets_own_at_index_zero) {
  // PhoneOnly holds no node, so this test starts one of its own.
  standin::Node node;
  // The wallet holds its first receiving address once it handed it out.
  (void)node.rpc("getnewaddress", Json::array({""}));
  const Json words = node.rpc("getmywords");
  const Json a = phone_->must({{"do", "account"}, {"words", words["word_list"]}, {"passphrase", words.value("passphrase", "")}});
  const Json v = node.rpc("validateaddress", Json::array({a["firstAddress"]}));
  EXPECT_EQ(v["ismine"], true) << v.dump();
  // "ismine" alone would hold for any address of the wallet. The path pins it to account 0, the
  // receiving branch, index 0.
  EXPECT_EQ(v.value("hdkeypath", ""), "m/44'/175'/0'/0/0") << v.dump();
}

TEST_F(WalletLinkPhone, refuses_an_offer_that_breaks_any_reader_rule) {
  const Json base = good_offer();
  // Both are well-formed account answers for the wrong place, one level too deep and one account
  // over, so the reader has to look past the shape of the key.
  const Json deeper = account("m/44'/175'/0'/0");
  const Json other_account = account("m/44'/175'/1'");
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* rule;
  };
  // Each case spoils a fresh copy of the sound offer, and `rule` is the exact word the phone must
  // answer. A refusal for some other reason fails the test too.
  const std::vector<Case> cases = {
      {"v 2", [](Json& o) { o["v"] = 2; }, "v"},
      {"another chain", [](Json& o) { o["chain"] = "rvn-test"; }, "chain"},
      {"account 1", [](Json& o) { o["account"] = 1; }, "account"},
      {"upper-case desk key", [](Json& o) { o["desktopKey"] = std::string(64, 'A'); }, "desktopKey"},
      {"short nonce", [](Json& o) { o["nonce"] = std::string(63, 'a'); }, "nonce"},
      {"blank name", [](Json& o) { o["name"] = "   "; }, "name"},
      {"41 characters", [](Json& o) { o["name"] = std::string(41, 'n'); }, "name"},
      {"not an xpub", [](Json& o) { o["xpub"] = "tpub" + o["xpub"].get<std::string>().substr(4); }, "xpub"},
      {"expired", [](Json& o) { o["expires"] = now_ms() - 1'000; }, "expires"},
      {"too far ahead", [](Json& o) { o["expires"] = now_ms() + 70'000; }, "expires"},
      {"second address", [&](Json& o) { o["firstAddress"] = account()["addresses"][1]; }, "firstAddress"},
      {"depth 4 key", [&](Json& o) { o["xpub"] = deeper["xpub"]; }, "firstAddress"},
      {"account 1' key", [&](Json& o) {
         // The address is changed along with the key and belongs to it, so a reader that only
         // derives the address from the xpub would accept this offer. It still has to be refused,
         // because the key is not that of account 0'.
         o["xpub"] = other_account["xpub"];
         o["firstAddress"] = other_account["firstAddress"];
       }, "firstAddress"},
      {"a tenth member", [](Json& o) { o["extra"] = 1; }, "members"},
      {"eight members", [](Json& o) { o.erase("name"); }, "members"},
  };
  for (const auto& c : cases) {
    Json o = base;
    c.change(o);
    const Json r = read(o);
    // The default is true so that an answer without "ok" fails here instead of passing as a
    // refusal.
    EXPECT_EQ(r.value("ok", true), false) << c.what;
    EXPECT_EQ(r.value("error", ""), c.rule) << c.what << ": " << r.dump();
  }
  // Forty Korean characters are forty, not their bytes.
  Json korean = base;
  // Each of these characters takes three bytes in UTF-8, so the name is 120 bytes long. A reader
  // that counted bytes would refuse it.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "가";
  korean["name"] = forty;
  EXPECT_EQ(read(korean).value("ok", false), true);

  const std::string text = phone_->must({{"do", "offer_text"}, {"offer", base}})["text"];
  // Filled up to exactly 2001 characters with a letter base64url allows, so the length is what
  // gets refused. The subtraction needs a text no longer than 2001; a longer one would wrap the
  // unsigned count.
  EXPECT_EQ(phone_->ask({{"do", "read_offer"}, {"text", text + std::string(2001 - text.size(), 'A')}})["error"], "length");
  EXPECT_EQ(phone_->ask({{"do", "read_offer"}, {"text", text + "="}})["error"], "base64");
  // The six characters cut off are "SWWL1.", so the payload stays whole and only the prefix
  // differs.
  EXPECT_EQ(phone_->ask({{"do", "read_offer"}, {"text", "SWWL2." + text.substr(6)}})["error"], "prefix");
}

TEST_F(WalletLinkPhone, its_wraps_open_with_nostr_tools_on_every_public_relay) {
  const Json offer = good_offer();
  const std::string text = phone_->must({{"do", "offer_text"}, {"offer", offer}})["text"];
  // With "keep" the phone holds on to this offer: the request below names no desk, yet its wrap
  // goes to the offer's desk key.
  phone_->must({{"do", "read_offer"}, {"text", text}, {"keep", true}});
  const Json phone = phone_->must({{"do", "keys"}});
  const Json sent = phone_->must({{"do", "request"}, {"to", offer["firstAddress"]}, {"sats", "150000000"}});
  EXPECT_EQ(sent["published"], true);
  for (auto* relay : {&relays_.tls_, &relays_.b_, &relays_.c_}) {
    const auto stored = relay->stored();
    ASSERT_EQ(stored.size(), 1u);
    // The relay doubles have a JSON type of their own, so the event crosses over as text.
    const Json wrap = Json::parse(stored[0].dump());
    EXPECT_EQ(wrap["kind"], 1059);
    EXPECT_EQ(wrap["tags"], Json::parse(R"([["p", ")" + kDeskKey + R"("]])"));
    const Json opened = oracle::run("giftwrap.mjs", {{"unwrap", Json::array({{{"sk", kDeskSk}, {"event", wrap}}})}});
    const Json rumor = opened["unwrap"][0];
    ASSERT_TRUE(rumor.is_object()) << opened.dump();
    EXPECT_EQ(rumor["pubkey"], phone["pub"]);
    EXPECT_EQ(rumor["kind"], 14);
    const Json envelope = Json::parse(rumor["content"].get<std::string>());
    // The marker must be written first. Sorted by name, "s" would come before "swwl1", so this
    // check depends on a Json type that keeps the members in their written order.
    EXPECT_EQ(envelope.begin().key(), "swwl1");
    EXPECT_EQ(envelope["swwl1"], "request");
    EXPECT_EQ(envelope["s"]["body"], sent["body"]);
    const Json valid = phone_->must({{"do", "verify"}, {"kind", "request"}, {"part", envelope["s"]}, {"key", phone["pub"]}});
    EXPECT_EQ(valid["valid"], true);
  }
  // The signature covers the kind.
  const Json signed_part = phone_->must({{"do", "sign"}, {"kind", "accept"}, {"text", R"({"v":1})"}, {"sk", kDeskSk}})["part"];
  // Key and text are the ones that were signed; only the kind differs, "accept" when signing and
  // "request" when verifying.
  EXPECT_EQ(phone_->must({{"do", "verify"}, {"kind", "request"}, {"part", signed_part}, {"key", kDeskKey}})["valid"], false);
}

TEST_F(WalletLinkPhone, reads_a_desk_message_wrapped_by_nostr_tools_and_names_what_is_wrong) {
  const Json offer = good_offer();
  const std::string text = phone_->must({{"do", "offer_text"}, {"offer", offer}})["text"];
  const Json kept = phone_->must({{"do", "read_offer"}, {"text", text}, {"keep", true}});
  const Json phone = phone_->must({{"do", "keys"}});
  const std::string link = kept["linkId"];
  // Plays the desk without one: the phone signs the body with the desk's secret key, nostr-tools
  // wraps it for the phone, and the event is put straight into one relay. The body comes in as
  // text so that its member order reaches the signature unchanged.
  const auto desk_says = [&](const std::string& kind, const std::string& body_text) {
    const Json part = phone_->must({{"do", "sign"}, {"kind", kind}, {"text", body_text}, {"sk", kDeskSk}})["part"];
    const std::string envelope = "{\"swwl1\":\"" + kind + "\",\"s\":" + part.dump() + "}";
    const Json made = oracle::run("giftwrap.mjs", {{"wrap", Json::array({{{"sk", kDeskSk}, {"to", phone["pub"]}, {"text", envelope}}})}});
    relays_.b_.store(doubles::RelayJson::parse(made["wrap"][0].dump()));
  };
  const std::string id(64, '1');
  desk_says("seen", R"({"v":1,"linkId":")" + link + R"(","id":")" + id +
                        R"(","at":1797739828768,"dailySats":"100000000000","spentToday":"0"})");
  // Members out of the order the desk writes them.
  desk_says("result", R"({"v":1,"id":")" + id + R"(","linkId":")" + link + R"(","refused":"expired"})");
  const Json seen = phone_->must({{"do", "wait"}, {"kind", "seen"}});
  EXPECT_EQ(seen["message"]["problems"], Json::array()) << seen.dump();
  EXPECT_EQ(seen["message"]["body"]["id"], id);
  const Json result = phone_->must({{"do", "wait"}, {"kind", "result"}});
  // A message with a fault is still handed over, with the broken rule named in "problems". The
  // integration tests count on this when they expect an empty list there.
  EXPECT_NE(result["message"]["problems"].dump().find("members"), std::string::npos) << result.dump();
}

}  // namespace
}  // namespace wallet_link_e2e
