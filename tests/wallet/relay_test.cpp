// The relay's event check against events that nostr-tools and JavaScript's own
// JSON writer made, and against every way an event can be spoiled after signing.

#include "wallet/relay.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "shop/shopkey.h"
#include "support/oracle.h"

namespace {

// Drafts carry this secret key to an outside script that signs them, so the expected results don't
// come from the code under test. The signed events then go to relay::verify as they are, or with
// one member changed.
constexpr const char* kKey = "7f4c11a9742721d66e40e321ca50b682c27f7422190c14a187525e69e604836a";
// Its public key is the f9308a text used further down: in lower case as a valid but wrong author,
// in upper case for the key text case.
constexpr const char* kOtherKey = "0000000000000000000000000000000000000000000000000000000000000003";

// The tags are a Json and not a list type, because some tests sign an object, plain text or null
// in their place.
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

// The events come back in the order of the drafts, and the callers match them up by index.
Json signed_by_nostr_tools(const std::vector<Json>& drafts) {
  Json input = Json::object();
  input["sign"] = drafts;
  return oracle::run("nostr_event.mjs", input)["signed"];
}

TEST(RelayVerify, accepts_what_nostr_tools_signed_and_serialises_as_it_does) {
  const auto drafts = awkward_drafts();
  const Json events = signed_by_nostr_tools(drafts);
  // A short reply would otherwise make the loop below check fewer drafts without anyone noticing.
  ASSERT_EQ(events.size(), drafts.size());
  Json ask = Json::object();
  // The script runs a second time for the texts themselves. verify() only answers yes or no, while
  // comparing the texts shows where the two writers part.
  ask["serialise"] = events;
  const Json texts = oracle::run("nostr_event.mjs", ask)["serialised"];
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Json& e = events[i];
    SCOPED_TRACE(e.dump());
    EXPECT_TRUE(relay::verify(e));
    auto text =
        relay::serialise_for_id(e["pubkey"].get<std::string>(), e["created_at"].get<std::int64_t>(),
                                e["kind"].get<std::int64_t>(), e["tags"], e["content"].get<std::string>());
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, texts[i].get<std::string>());
  }
}

TEST(RelayVerify, hashes_numbers_and_objects_in_tags_as_javascript_writes_them) {
  // These numbers sit where JavaScript changes its notation: 1e21 becomes 1e+21, 0.000001 stays
  // written out, and 1e-7 keeps its exponent. The object has b before a, so a writer that sorts
  // its members gives a different hash.
  Json tags = Json::parse(R"([["n", 1.5, 1e21, 1e-7, 0.000001, 0.1, 100, -0.5, 123456789012.25, 2.5e-8],
                              ["o", {"b": 1, "a": [null, true, false]}]])");
  Json input = Json::object();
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
    // The time and kind repeat the defaults of draft() and have to change along with them.
    EXPECT_EQ(relay::serialise_for_id(e["pubkey"].get<std::string>(), 1'700'000'000, 1, e["tags"],
                                      e["content"].get<std::string>()),
              texts[i].get<std::string>());
  }
}

// Takes a valid event and spoils one thing.
struct Spoil {
  const char* what;
  void (*change)(Json&);
  // What verify() must answer after the change. The true rows alter something that neither the
  // hash nor the signature depends on.
  bool passes;
};

// Only a to f are raised, which is all the letters a hex text has.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Letter case is free in id and sig, which are read as hex values, but the pubkey goes into the
// hashed text as written, so raising its case changes the id. A sig of 63 bytes is 126 characters.
// A created_at held as a double is not taken for an integer even when its value is whole, so the
// hash no longer matches.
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
       // The new digit differs from the old one and is still hex, so the length and format checks
       // pass and only the signature check can refuse it.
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
  // The tag row of the table writes to tags[0][1], so the event needs a tag with at least two
  // entries.
  const Json event = signed_by_nostr_tools({draft(Json::parse(R"([["t","ravencoin"]])"), "hello")})[0];
  for (const Spoil& s : kSpoils) {
    // Each row starts from a copy of the good event, so changes don't pile up.
    Json e = event;
    s.change(e);
    EXPECT_EQ(relay::verify(e), s.passes) << "spoiled: " << s.what;
  }
}

TEST(RelayVerify, reads_absent_or_odd_members_as_their_defaults) {
  // Signed as if the absent members held their defaults, so only the defaults can make them pass.
  Json input = Json::object();
  input["sign_any"] =
      Json::array({draft(Json::array(), "no tags member"), draft(Json::array({Json::array({"t"})}), ""),
                   draft(Json::array(), "kind zero", 0, 0), [] {
                     Json d = draft(Json::array(), "upper-case key text");
                     d["sk"] = kOtherKey;
                     // Has the id made over the upper-case key text, which is the opposite of
                     // raising the case after signing as the table above does.
                     d["pubkey_as"] = "F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9";
                     return d;
                   }()});
  const Json events = oracle::run("nostr_event.mjs", input)["signed_any"];
  Json no_tags = events[0];
  // This event was signed with an empty tag list, so leaving the member out gives the same hashed
  // text.
  no_tags.erase("tags");
  EXPECT_TRUE(relay::verify(no_tags));
  Json no_content = events[1];
  no_content.erase("content");
  EXPECT_TRUE(relay::verify(no_content));
  Json content_number = events[1];
  // A number is not turned into the text "7"; it counts as the empty content that was signed.
  content_number["content"] = 7;
  EXPECT_TRUE(relay::verify(content_number));
  Json fractions = events[2];
  fractions["kind"] = 0.5;
  // Signed with 0 for both members. Wrapping this value into the signed range would give a large
  // negative time and another hash.
  fractions["created_at"] = 9'223'372'036'854'775'808ULL;  // above the signed range
  EXPECT_TRUE(relay::verify(fractions));
  // A key text in upper case passes only when the id was made over that very text.
  EXPECT_TRUE(relay::verify(events[3]));
}

TEST(RelayVerify, answers_false_for_anything_but_an_event_object) {
  // An exception would fail the test as well: the answer has to be a plain false, even for a whole
  // relay message wrapped around an event.
  for (const Json& v : {Json(nullptr), Json("event"), Json(1), Json::array(), Json::object(),
                        Json::array({"EVENT", Json::object()})}) {
    EXPECT_FALSE(relay::verify(v)) << v.dump();
  }
}

TEST(RelayVerify, refuses_text_that_is_not_utf8_instead_of_hashing_it) {
  auto text = relay::serialise_for_id(std::string(64, 'a'), 1, 1, Json::array(), std::string("\xff\xfe", 2));
  EXPECT_FALSE(text.has_value());
  Json e = Json::object();
  // The hex members have the right lengths, so size is no reason to refuse the event before its
  // content is looked at.
  e["id"] = std::string(64, 'a');
  e["pubkey"] = std::string(64, 'a');
  e["sig"] = std::string(128, 'a');
  e["content"] = std::string("\xc3", 1);
  EXPECT_FALSE(relay::verify(e));
}

// The id text checks UTF-8 itself; it must refuse exactly what the JSON
// writer refuses, with the writer's own message, and pass the rest unchanged.
TEST(RelayVerify, refuses_the_same_byte_sequences_as_the_json_writer) {
  // The first eleven are valid and sit at the edges of the encoding: U+0080 and U+07FF for two
  // bytes, U+0800 and U+FFFF for three, U+D7FF and U+E000 on either side of the surrogates,
  // U+10000 and U+10FFFF for four. Those after them are refused.
  const std::vector<std::string> texts = {
      "plain", "\x7f", std::string("nul \0 inside", 13), "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80",
      "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf",
      "\xc0\x80",          // overlong NUL
      "\xc1\xbf",          // overlong
      "\xe0\x9f\xbf",      // overlong three-byte form
      "\xed\xa0\x80",      // a surrogate
      "\xed\xbf\xbf",      // a surrogate
      "\xf0\x8f\xbf\xbf",  // overlong four-byte form
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xf5\x80\x80\x80", "\xff", "\x80", "a\xbf", "\xe2\x82", "\xf0\x9f\x98", "\xe2\x28\xa1",
      "\xc3\x28", "tail \xc3",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(hex::encode(t));
    std::string writer;
    bool writer_ok = true;
    try {
      // The strict handler throws on bad UTF-8 where the other modes would replace or drop the
      // bytes. Its message becomes the expected error.
      writer = Json(t).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
      writer_ok = false;
      writer = e.what();
    }
    // The same bytes go in as the pubkey, as the content and inside a tag, since a check on one of
    // them says nothing about the others.
    for (const auto& text : {relay::serialise_for_id(t, 1, 1, Json::array(), ""),
                             relay::serialise_for_id("ab", 1, 1, Json::array(), t),
                             relay::serialise_for_id("ab", 1, 1, Json::array({Json::array({t})}), "")}) {
      // Has to stop the test on a mismatch, because error() below may be read only when there is
      // no text.
      ASSERT_EQ(text.has_value(), writer_ok);
      if (!writer_ok) {
        EXPECT_EQ(text.error(), writer);
      }
    }
    if (writer_ok) {
      // The writer's output already carries its quotes, so it fits straight into the fixed array
      // form.
      EXPECT_EQ(*relay::serialise_for_id("ab", 1, 1, Json::array(), t), "[0,\"ab\",1,1,[]," + writer + "]");
    }
  }
}

// Parsed keys are kept between checks; whatever the keeping holds after many
// senders, good events pass and an event spoiled under a known key fails.
TEST(RelayVerify, gives_the_same_answers_while_many_keys_come_and_go) {
  std::vector<Json> events;
  std::array<std::uint8_t, 32> secret{};
  // Keeps the secret from ever being zero, which is no valid key: at i = 255 both of the changing
  // bytes below are 0.
  secret[0] = 0x5a;
  for (int i = 0; i < 2500; ++i) {
    secret[30] = static_cast<std::uint8_t>(i >> 8);
    // The two bytes together differ for every i: 255 gives 00 00 and 256 gives 01 01. So each
    // event has a sender of its own.
    secret[31] = static_cast<std::uint8_t>(i + 1);
    auto e = shopkey::sign_with(secret, 1, Json::array(), "note " + std::to_string(i), 1'700'000'000 + i);
    ASSERT_TRUE(e.has_value());
    events.push_back(*e);
  }
  // Takes the event by value, leaving the stored one good for later passes. Character 70 lies in
  // the second half of the signature, while the table above changes one in the first half.
  auto spoiled = [](Json e) {
    auto s = e["sig"].get<std::string>();
    s[70] = s[70] == '0' ? '1' : '0';
    e["sig"] = s;
    return e;
  };
  // First sight, use again, then a pass in the other order after the keys
  // kept so far were pushed around by the rest.
  for (const Json& e : events)
    ASSERT_TRUE(relay::verify(e));
  // Using every second key again makes some keys more recently used than their neighbours before
  // the backward pass.
  for (std::size_t i = 0; i < events.size(); i += 2)
    ASSERT_TRUE(relay::verify(events[i]));
  // The decrement sits in the condition so that the unsigned index reaches 0 and stops there. The
  // good event goes first in each round, so its key has just been seen when the two spoiled forms
  // arrive.
  for (std::size_t i = events.size(); i-- > 0;) {
    ASSERT_TRUE(relay::verify(events[i])) << i;
    ASSERT_FALSE(relay::verify(spoiled(events[i]))) << i;
    Json other_text = events[i];
    other_text["content"] = "changed";
    ASSERT_FALSE(relay::verify(other_text)) << i;
  }
  // A signature that is good for another key is not good for a known one.
  Json swapped = events[0];
  // Both signatures are valid for their own events, so this fails only if the check is bound to
  // the right key and id.
  swapped["sig"] = events[1]["sig"];
  EXPECT_FALSE(relay::verify(swapped));
}

}  // namespace
