// The state reader on arbitrary and damaged texts: it never breaks, and
// whatever it reads it writes back to a text that reads the same again.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "wallet_link/state.h"

namespace wallet_link_state_prop_test {
namespace {

using wallet_link::State;

// Texts built from fragments that stress the writer's escaping and the reader's UTF-8 checks.
rc::Gen<std::string> text() {
  // Quote, backslash and control bytes need escaping, while é, 폰, U+2028 and the emoji cover two,
  // three and four byte sequences. Each fragment is whole, so any joined text stays valid UTF-8.
  static const std::vector<std::string> fragments = {"a", "Z", "0", "\"", "\\", "\n", "\x01", "\x7f", "é",
                                                  "폰", "\u2028", "/", " ", "{", "]", "\xf0\x9f\x98\x80"};
  // The list may be empty, so empty names, ids and map keys occur too.
  return rc::gen::map(rc::gen::container<std::vector<std::string>>(rc::gen::elementOf(fragments)),
                      [](const std::vector<std::string>& parts) {
                        std::string out;
                        for (const auto& p : parts) out += p;
                        return out;
                      });
}

// Signed and unsigned integers are drawn separately because values above the signed 64-bit maximum
// fit only the unsigned kind. The doubles include a negative, a very large one and 0.1, which has
// no exact binary form.
rc::Gen<Json> scalar() {
  return rc::gen::oneOf(rc::gen::just(Json(nullptr)), rc::gen::map(rc::gen::arbitrary<bool>(), [](bool b) { return Json(b); }),
                        rc::gen::map(rc::gen::arbitrary<std::int64_t>(), [](std::int64_t v) { return Json(v); }),
                        rc::gen::map(rc::gen::arbitrary<std::uint64_t>(), [](std::uint64_t v) { return Json(v); }),
                        rc::gen::map(rc::gen::elementOf(std::vector<double>{1.5, -0.25, 1e300, 0.1}),
                                     [](double d) { return Json(d); }),
                        rc::gen::map(text(), [](std::string s) { return Json(std::move(s)); }));
}

// A signed part as the state keeps it: any JSON value that is not null.
rc::Gen<std::optional<Json>> stored() {
  // Absent, an object with body and sig, or a bare list. A stored null is left out because null in
  // the file stands for absent: it would read back as empty and break equality.
  return rc::gen::oneOf(
      rc::gen::just(std::optional<Json>()),
      rc::gen::map(rc::gen::container<std::vector<std::pair<std::string, Json>>>(rc::gen::pair(text(), scalar())),
                   [](const std::vector<std::pair<std::string, Json>>& members) {
                     Json o = Json::object();
                     // Repeated keys overwrite each other, so the body never holds duplicates.
                     for (const auto& [k, v] : members) o[k] = v;
                     Json part = Json::object();
                     part["body"] = o;
                     part["sig"] = "s";
                     return std::optional<Json>(part);
                   }),
      rc::gen::map(rc::gen::container<std::vector<Json>>(scalar()), [](const std::vector<Json>& xs) {
        Json a = Json::array();
        for (const auto& x : xs) a.push_back(x);
        return std::optional<Json>(a);
      }));
}

// Absent and present are equally likely, so both the null and the value form of a member get
// written.
template <class T>
rc::Gen<std::optional<T>> maybe(rc::Gen<T> g) {
  return rc::gen::oneOf(rc::gen::just(std::optional<T>()),
                        rc::gen::map(std::move(g), [](T v) { return std::optional<T>(std::move(v)); }));
}

rc::Gen<State> state() {
  // exec lets ordinary code draw values one after another, so a count drawn first can decide how
  // many records follow.
  return rc::gen::exec([] {
    State st;
    // The upper bound is exclusive: zero to three links, so the empty list is covered.
    const auto links = *rc::gen::inRange(0, 4);
    for (int i = 0; i < links; ++i) {
      wallet_link::Link l;
      l.link_id = *text();
      l.phone_key = *text();
      l.phone_addresses = *rc::gen::container<std::vector<std::string>>(text());
      l.name = *text();
      // The full unsigned range, so the reader must take numbers beyond the signed maximum without
      // losing digits.
      l.daily_sats = *rc::gen::arbitrary<std::uint64_t>();
      l.created = *rc::gen::arbitrary<std::int64_t>();
      l.revoked = *rc::gen::arbitrary<bool>();
      l.revoked_at = *maybe(rc::gen::arbitrary<std::int64_t>());
      l.revoke_out = *stored();
      st.links.push_back(std::move(l));
    }
    const auto requests = *rc::gen::inRange(0, 4);
    for (int i = 0; i < requests; ++i) {
      wallet_link::Req q;
      q.link_id = *text();
      // Kind and status come from fixed lists, unlike the free texts around them.
      q.kind = *rc::gen::elementOf(std::vector<std::string>{"send", "fill", "refused"});
      q.to = *text();
      q.sats = *rc::gen::arbitrary<std::uint64_t>();
      q.created = *rc::gen::arbitrary<std::int64_t>();
      q.expires = *rc::gen::arbitrary<std::int64_t>();
      q.received = *rc::gen::arbitrary<std::int64_t>();
      q.status = *rc::gen::elementOf(std::vector<std::string>{"pending", "sending", "unknown", "sent", "refused"});
      q.txid = *maybe(text());
      q.refused = *maybe(text());
      q.result = *stored();
      q.result_published = *rc::gen::arbitrary<bool>();
      q.fee = *rc::gen::arbitrary<std::uint64_t>();
      q.seen_out = *stored();
      // Two requests may draw the same id; the later one replaces the earlier, leaving fewer than
      // drawn.
      st.requests[*text()] = std::move(q);
    }
    for (const auto& id : *rc::gen::container<std::vector<std::string>>(text()))
      st.seen[id] = *rc::gen::arbitrary<std::int64_t>();
    for (const auto& id : *rc::gen::container<std::vector<std::string>>(text()))
      st.spends[id] = wallet_link::Spend{*text(), *rc::gen::arbitrary<std::int64_t>(),
                                         *rc::gen::arbitrary<std::uint64_t>()};
    for (const auto& id : *rc::gen::container<std::vector<std::string>>(text()))
      st.wraps[id] = *rc::gen::arbitrary<std::int64_t>();
    st.last_fetch = *rc::gen::arbitrary<std::int64_t>();
    for (const auto& id : *rc::gen::container<std::vector<std::string>>(text()))
      st.orphan_revokes[id] = wallet_link::OrphanRevoke{*text(), *rc::gen::arbitrary<std::int64_t>()};
    return st;
  });
}

// What the reader took must write back to a text that reads the same, and
// the general JSON parser must agree that the text was JSON at all.
void reads_back_the_same(const std::string& input) {
  const auto read = wallet_link::parse_state(input);
  // A refused input ends the check without testing anything, so the share of inputs that were read
  // is reported.
  RC_CLASSIFY(read.has_value(), "read");
  if (!read) return;
  RC_ASSERT(Json::accept(input));
  const auto written = wallet_link::state_text(*read);
  RC_ASSERT(written.has_value());
  const auto again = wallet_link::parse_state(*written);
  RC_ASSERT(again.has_value());
  // Compares states, not texts: the input may differ from the written form in spacing, member
  // order or repeated keys.
  RC_ASSERT(*again == *read);
}

// The state as a document for nlohmann's own pretty printer, which the
// writer's layout must match byte for byte.
Json document(const State& st) {
  // An absent optional is written as null; the member itself stays in the text.
  const auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  // Json prints members in the order they were added, so the order of the assignments below is
  // part of the expected layout.
  Json doc = Json::object();
  doc["links"] = Json::array();
  for (const auto& l : st.links)
    doc["links"].push_back(Json{{"link_id", l.link_id}, {"phone_key", l.phone_key},
                                {"phone_addresses", l.phone_addresses}, {"name", l.name},
                                {"daily_sats", l.daily_sats}, {"created", l.created}, {"revoked", l.revoked},
                                {"revoked_at", opt(l.revoked_at)}, {"revoke_out", opt(l.revoke_out)}});
  // Set to an empty object first: with no requests the text must show {} and not null.
  doc["requests"] = Json::object();
  for (const auto& [id, q] : st.requests)
    doc["requests"][id] = Json{{"link_id", q.link_id}, {"kind", q.kind}, {"to", q.to}, {"sats", q.sats},
                               {"created", q.created}, {"expires", q.expires}, {"received", q.received},
                               {"status", q.status}, {"txid", opt(q.txid)}, {"refused", opt(q.refused)},
                               {"result", opt(q.result)}, {"result_published", q.result_published},
                               {"fee", q.fee}, {"seen_out", opt(q.seen_out)}};
  doc["seen"] = Json::object();
  for (const auto& [id, at] : st.seen) doc["seen"][id] = at;
  doc["spends"] = Json::object();
  for (const auto& [id, sp] : st.spends)
    doc["spends"][id] = Json{{"link_id", sp.link_id}, {"at", sp.at}, {"sats", sp.sats}};
  doc["wraps"] = Json::object();
  for (const auto& [id, at] : st.wraps) doc["wraps"][id] = at;
  doc["last_fetch"] = st.last_fetch;
  doc["orphan_revokes"] = Json::object();
  // Unlike the other records this one is a two-element list, so the position tells the key from
  // the time.
  for (const auto& [id, o] : st.orphan_revokes) doc["orphan_revokes"][id] = Json::array({o.phone_key, o.at});
  return doc;
}

RC_GTEST_PROP(WalletLinkStateProperty, the_text_is_the_json_librarys_own_pretty_layout, ()) {
  const State st = *state();
  const auto written = wallet_link::state_text(st);
  RC_ASSERT(written.has_value());
  // Two spaces of indentation. dump() throws on invalid UTF-8, which the generated texts never
  // contain.
  RC_ASSERT(*written == document(st).dump(2));
}

RC_GTEST_PROP(WalletLinkStateProperty, a_written_state_reads_back_equal, ()) {
  // Starts from a state, not a text, so a member lost on the way shows up as a difference from
  // what was generated.
  const State st = *state();
  const auto written = wallet_link::state_text(st);
  RC_ASSERT(written.has_value());
  const auto read = wallet_link::parse_state(*written);
  RC_ASSERT(read.has_value());
  RC_ASSERT(*read == st);
}

RC_GTEST_PROP(WalletLinkStateProperty, arbitrary_bytes_are_refused_or_read_back_the_same, ()) {
  reads_back_the_same(*rc::gen::arbitrary<std::string>());
}

RC_GTEST_PROP(WalletLinkStateProperty, a_damaged_file_is_refused_or_read_back_the_same, ()) {
  // Starts from a valid file, so a few edits can get past the first characters and reach deep into
  // the reader.
  std::string t = *wallet_link::state_text(*state());
  // Punctuation, digits and the letters of true, false and null can turn one valid token into
  // another. \x01 is not allowed raw in a JSON string, and \xff never occurs in UTF-8.
  static const std::string alphabet = "{}[],:\"\\ 0123456789-.eEtruefalsn\x01\xff";
  const int changes = *rc::gen::inRange(1, 6);
  // Erasing can empty the text, and then there is no position left to draw.
  for (int i = 0; i < changes && !t.empty(); ++i) {
    const auto at = *rc::gen::inRange<std::size_t>(0, t.size());
    switch (*rc::gen::inRange(0, 4)) {
      case 0:
        t[at] = *rc::gen::elementOf(alphabet);
        break;
      case 1:
        t.erase(at, 1);
        break;
      case 2:
        t.insert(at, 1, *rc::gen::elementOf(alphabet));
        break;
      default: {  // a slice repeated, which doubles keys and records
        // The length is at least 1 and at most 200 or what remains after the position; the + 1 is
        // there because the bound is exclusive. At the last character one byte remains, so the
        // range is 1 to 2 and yields 1.
        const auto len = *rc::gen::inRange<std::size_t>(1, std::min<std::size_t>(t.size() - at, 200) + 1);
        t.insert(at, t.substr(at, len));
      }
    }
  }
  // Damage may still leave readable JSON, such as a changed digit, so the check accepts a refusal
  // or a stable read.
  reads_back_the_same(t);
}

}  // namespace
}  // namespace wallet_link_state_prop_test
