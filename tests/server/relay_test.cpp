// The relay's event check against events that nostr-tools and JavaScript's own
// JSON writer made, and against every way an event can be spoiled after signing.

#include "server/relay.h"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/oracle.h"

namespace {

constexpr const char* kKey = "7f4c11a9742721d66e40e321ca50b682c27f7422190c14a187525e69e604836a";
// Belongs to the public key that starts with f9308a. That key is used below as another author and
// as a key text in capitals, so both cases involve a real key and not just a malformed one.
constexpr const char* kOtherKey = "0000000000000000000000000000000000000000000000000000000000000003";

// What the oracle needs to make an event, and not an event yet: id, pubkey and sig are added by
// the signing.
Json draft(Json tags, std::string content, std::int64_t kind = 1, std::int64_t created_at = 1'700'000'000) {
  Json d = Json::object();
  d["sk"] = kKey;
  d["kind"] = kind;
  d["created_at"] = created_at;
  d["tags"] = std::move(tags);
  d["content"] = std::move(content);
  return d;
}

// Contents and tags whose escaping differs between careless writers.
std::vector<Json> awkward_drafts() {
  return {
      draft(Json::array(), ""),
      draft(Json::array(), "quote \" backslash \\ slash / tab \t line\nfeed \r return"),
      draft(Json::array(), "bell \x07 backspace \b formfeed \f unit \x1f delete \x7f"),
      draft(Json::array(), "한국어 글과 😀 그림 글자, 이음 \u200d 표시"),
      draft(Json::parse(R"([["e","abc","wss://relay.example/","root"],["p","x"],["t","한글 \"따옴표\""]])"),
            "tags", 42),
      draft(Json::parse(R"([["d","shop"],["alt","\u0000 nul and \u001b escape"]])"), "{\"a\":1}", 30078),
  };
}

Json signed_by_nostr_tools(const std::vector<Json>& drafts) {
  Json input = Json::object();
  input["sign"] = drafts;
  return oracle::run("nostr_event.mjs", input)["signed"];
}

TEST(RelayVerify, accepts_what_nostr_tools_signed_and_serialises_as_it_does) {
  const auto drafts = awkward_drafts();
  const Json events = signed_by_nostr_tools(drafts);
  // The loop below indexes both lists together, so a missing event has to stop the test here.
  ASSERT_EQ(events.size(), drafts.size());
  Json ask = Json::object();
  ask["serialise"] = events;
  const Json texts = oracle::run("nostr_event.mjs", ask)["serialised"];
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Json& e = events[i];
    SCOPED_TRACE(e.dump());
    EXPECT_TRUE(relay::verify(e));
    // verify only says yes or no. Comparing the hashed text itself with the one from nostr-tools
    // shows where the two writers part.
    auto text =
        relay::serialise_for_id(e["pubkey"].get<std::string>(), e["created_at"].get<std::int64_t>(),
                                e["kind"].get<std::int64_t>(), e["tags"], e["content"].get<std::string>());
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, texts[i].get<std::string>());
  }
}

TEST(RelayVerify, hashes_numbers_and_objects_in_tags_as_javascript_writes_them) {
  // JavaScript turns to exponents from 1e21 upwards and below 1e-6, so 1e21 becomes 1e+21 and 1e-7
  // stays, while 0.000001 is written out. The object has b before a because its members must keep
  // their order in the hashed text.
  Json tags = Json::parse(R"([["n", 1.5, 1e21, 1e-7, 0.000001, 0.1, 100, -0.5, 123456789012.25, 2.5e-8],
                              ["o", {"b": 1, "a": [null, true, false]}]])");
  Json input = Json::object();
  // Here tags may be an object, null or plain text. Whatever stands there has to be hashed as it
  // is and not replaced by an empty list.
  input["sign_any"] =
      Json::array({draft(tags, "numbers"), draft(Json::object({{"z", "an object"}}), "odd tags"),
                   draft(nullptr, "null tags"), draft("text", "text tags")});
  const Json events = oracle::run("nostr_event.mjs", input)["signed_any"];
  Json ask = Json::object();
  ask["serialise"] = events;
  const Json texts = oracle::run("nostr_event.mjs", ask)["serialised"];
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Json& e = events[i];
    SCOPED_TRACE(e.dump());
    EXPECT_TRUE(relay::verify(e));
    // The time and kind are the defaults of draft, which all four drafts use.
    EXPECT_EQ(relay::serialise_for_id(e["pubkey"].get<std::string>(), 1'700'000'000, 1, e["tags"],
                                      e["content"].get<std::string>()),
              texts[i].get<std::string>());
  }
}

// Takes a valid event and spoils one thing.
struct Spoil {
  const char* what;
  // A plain function pointer is enough, since none of the lambdas in the table captures anything.
  void (*change)(Json&);
  bool passes;
};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Letter case is free for id and sig, which are compared as bytes, but not for pubkey, whose text
// goes into the hash. A member of the wrong type is read as its default, so 1'700'000'000.0 fails
// although its value is the signed one. Members outside the hash may be added freely.
const Spoil kSpoils[] = {
    {"nothing", [](Json&) {}, true},
    {"content", [](Json& e) { e["content"] = "changed"; }, false},
    {"created_at", [](Json& e) { e["created_at"] = 1'700'000'001; }, false},
    {"kind", [](Json& e) { e["kind"] = 2; }, false},
    {"a tag", [](Json& e) { e["tags"][0][1] = "other"; }, false},
    {"the id", [](Json& e) { e["id"] = std::string(64, '0'); }, false},
    {"a signature bit",
     [](Json& e) {
       auto s = e["sig"].get<std::string>();
       // Swapping in a fixed digit would change nothing whenever it already stood there; choosing
       // by the present digit makes sure that the signature differs.
       s[10] = s[10] == '0' ? '1' : '0';
       e["sig"] = s;
     },
     false},
    {"the author",
     [](Json& e) { e["pubkey"] = "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9"; },
     false},
    {"id in upper case", [](Json& e) { e["id"] = upper(e["id"].get<std::string>()); }, true},
    {"sig in upper case", [](Json& e) { e["sig"] = upper(e["sig"].get<std::string>()); }, true},
    {"pubkey in upper case", [](Json& e) { e["pubkey"] = upper(e["pubkey"].get<std::string>()); }, false},
    {"sig of 63 bytes", [](Json& e) { e["sig"] = e["sig"].get<std::string>().substr(0, 126); }, false},
    {"sig of 65 bytes", [](Json& e) { e["sig"] = e["sig"].get<std::string>() + "00"; }, false},
    {"sig of odd length", [](Json& e) { e["sig"] = e["sig"].get<std::string>() + "0"; }, false},
    {"sig not hex", [](Json& e) { e["sig"] = "zz" + e["sig"].get<std::string>().substr(2); }, false},
    {"pubkey of 33 bytes", [](Json& e) { e["pubkey"] = "02" + e["pubkey"].get<std::string>(); }, false},
    {"pubkey off the curve", [](Json& e) { e["pubkey"] = std::string(64, 'f'); }, false},
    {"id missing", [](Json& e) { e.erase("id"); }, false},
    {"pubkey missing", [](Json& e) { e.erase("pubkey"); }, false},
    {"sig missing", [](Json& e) { e.erase("sig"); }, false},
    {"id a number", [](Json& e) { e["id"] = 5; }, false},
    {"created_at with a fraction", [](Json& e) { e["created_at"] = 1'700'000'000.0; }, false},
    {"created_at as text", [](Json& e) { e["created_at"] = "1700000000"; }, false},
    {"tags missing", [](Json& e) { e.erase("tags"); }, false},
    {"extra members",
     [](Json& e) {
       e["relays"] = Json::array({"wss://x"});
       e["seen"] = true;
     },
     true},
};

TEST(RelayVerify, refuses_an_event_spoiled_after_signing_and_keeps_the_letter_case_rules) {
  // The event needs a tag with two elements, because one of the changes writes to tags[0][1].
  const Json event = signed_by_nostr_tools({draft(Json::parse(R"([["t","ravencoin"]])"), "hello")})[0];
  for (const Spoil& s : kSpoils) {
    Json e = event;
    s.change(e);
    EXPECT_EQ(relay::verify(e), s.passes) << "spoiled: " << s.what;
  }
}

TEST(RelayVerify, reads_absent_or_odd_members_as_their_defaults) {
  // Signed as if the absent members held their defaults, so only the defaults can make them pass.
  Json input = Json::object();
  // The defaults are an empty list for tags, empty text for content, and 0 for kind and
  // created_at. Each draft is signed over the ones it tests, so removing or spoiling the member
  // later leaves the hash the same.
  input["sign_any"] =
      Json::array({draft(Json::array(), "no tags member"), draft(Json::array({Json::array({"t"})}), ""),
                   draft(Json::array(), "kind zero", 0, 0), [] {
                     Json d = draft(Json::array(), "upper-case key text");
                     // pubkey_as puts the key into the hashed text in capitals, the reverse of the
                     // "pubkey in upper case" case above, where the change came after signing.
                     d["sk"] = kOtherKey;
                     d["pubkey_as"] = "F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9";
                     return d;
                   }()});
  const Json events = oracle::run("nostr_event.mjs", input)["signed_any"];
  Json no_tags = events[0];
  no_tags.erase("tags");
  EXPECT_TRUE(relay::verify(no_tags));
  Json no_content = events[1];
  no_content.erase("content");
  EXPECT_TRUE(relay::verify(no_content));
  Json content_number = events[1];
  content_number["content"] = 7;
  EXPECT_TRUE(relay::verify(content_number));
  Json fractions = events[2];
  fractions["kind"] = 0.5;
  // 2^63 is one more than a signed 64-bit integer holds. It is read as 0 and not wrapped to a
  // negative time, and kind 0.5 becomes 0 and is not refused.
  fractions["created_at"] = 9'223'372'036'854'775'808ULL;  // above the signed range
  EXPECT_TRUE(relay::verify(fractions));
  // A key text in upper case passes only when the id was made over that very text.
  EXPECT_TRUE(relay::verify(events[3]));
}

TEST(RelayVerify, answers_false_for_anything_but_an_event_object) {
  // The last one is a whole relay message with the event inside, which is not unpacked here.
  for (const Json& v : {Json(nullptr), Json("event"), Json(1), Json::array(), Json::object(),
                        Json::array({"EVENT", Json::object()})}) {
    EXPECT_FALSE(relay::verify(v)) << v.dump();
  }
}

TEST(RelayVerify, refuses_text_that_is_not_utf8_instead_of_hashing_it) {
  // The length is given because these are raw bytes and not text. Neither 0xff nor 0xfe can occur
  // in UTF-8, so there is no JSON text to hash and an error comes back.
  auto text = relay::serialise_for_id(std::string(64, 'a'), 1, 1, Json::array(), std::string("\xff\xfe", 2));
  EXPECT_FALSE(text.has_value());
  Json e = Json::object();
  e["id"] = std::string(64, 'a');
  e["pubkey"] = std::string(64, 'a');
  e["sig"] = std::string(128, 'a');
  // 0xc3 opens a two-byte character whose second byte is missing. The other members have their
  // proper lengths, and verify must answer false here without letting an exception from the JSON
  // writer through.
  e["content"] = std::string("\xc3", 1);
  EXPECT_FALSE(relay::verify(e));
}

}  // namespace
