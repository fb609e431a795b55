// The pairing files' readers fed what the desk writes, random text and
// damaged copies of real files: nothing may crash or overrun, what the desk
// wrote comes back unchanged, and whatever a reader takes it writes back in a
// form it takes again unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "pairing/desk_files.h"

namespace desk_files_property_test {
namespace {

using namespace pairing;

// Pieces of valid UTF-8, with the characters JSON escapes.
rc::Gen<std::string> text_gen() {
  // The multi-byte pieces are whole characters, so joining them in any order still gives valid
  // UTF-8. Quotes, braces and "peers" inside a string check that text is not mistaken for
  // structure.
  static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "가", "é", "\"", "\\", "\n", "\x01", "/",
                                                  "\xf0\x9f\x98\x80", "peers", "{", "]"};
  return rc::gen::map(rc::gen::resize(12, rc::gen::container<std::vector<std::string>>(rc::gen::elementOf(pieces))),
                      [](const std::vector<std::string>& parts) {
                        std::string out;
                        for (const auto& p : parts) out += p;
                        return out;
                      });
}

// Builds a generator for values nested at most depth containers deep: json_gen(2) can give a list
// of lists of leaves, json_gen(0) a leaf alone. There are no fractions among the leaves.
rc::Gen<Json> json_gen(int depth) {
  auto leaf = rc::gen::oneOf(
      rc::gen::just(Json(nullptr)), rc::gen::map(rc::gen::arbitrary<bool>(), [](bool b) { return Json(b); }),
      rc::gen::map(rc::gen::arbitrary<std::int64_t>(), [](std::int64_t i) { return Json(i); }),
      rc::gen::map(text_gen(), [](std::string s) { return Json(std::move(s)); }));
  // The recursive calls below run while the generator is being built, not when a value is drawn,
  // so without this stop the construction itself would not end.
  if (depth <= 0) return leaf;
  // The size bounds the length of each container at this level, so that nesting does not multiply
  // into huge documents.
  return rc::gen::resize(6, rc::gen::oneOf(
      leaf,
      rc::gen::map(rc::gen::container<std::vector<Json>>(json_gen(depth - 1)),
                   [](std::vector<Json> items) { return Json(std::move(items)); }),
      rc::gen::map(rc::gen::container<std::vector<std::pair<std::string, Json>>>(
                       rc::gen::pair(text_gen(), json_gen(depth - 1))),
                   [](std::vector<std::pair<std::string, Json>> members) {
                     Json o = Json::object();
                     // A repeated name overwrites the earlier value, so the object holds each name
                     // once. The readers refuse a file with a key given twice.
                     for (auto& [k, v] : members) o[k] = std::move(v);
                     return o;
                   })));
}

template <class T>
rc::Gen<std::optional<T>> maybe(rc::Gen<T> gen) {
  return rc::gen::oneOf(rc::gen::just(std::optional<T>()),
                        rc::gen::map(gen, [](T v) { return std::optional<T>(std::move(v)); }));
}

rc::Gen<desk::PhoneRequest> request_gen() {
  return rc::gen::apply(
      [](std::string id, std::string peer, std::string name, std::string t, Json body, int mode, int status,
         std::int64_t received, std::int64_t expires, std::optional<std::uint64_t> amount,
         std::optional<std::string> txid, std::optional<std::string> note) {
        desk::PhoneRequest r;
        r.id = std::move(id);
        r.peer = std::move(peer);
        r.peer_name = std::move(name);
        r.t = std::move(t);
        r.body = std::move(body);
        // The cast counts on values 0 to 2, as inRange leaves out its upper bound. An added mode
        // is not drawn until that bound is raised.
        r.mode = static_cast<proto::Decision>(mode);
        // Likewise 0 to 8 for the nine statuses, Status::sending among them.
        r.status = static_cast<desk::Status>(status);
        r.received_at = received;
        r.expires_at = expires;
        r.amount_sats = amount;
        r.txid = std::move(txid);
        r.note = std::move(note);
        return r;
      },
      text_gen(), text_gen(), text_gen(), text_gen(), json_gen(2), rc::gen::inRange(0, 3), rc::gen::inRange(0, 9),
      rc::gen::arbitrary<std::int64_t>(), rc::gen::arbitrary<std::int64_t>(),
      maybe(rc::gen::arbitrary<std::uint64_t>()), maybe(text_gen()), maybe(text_gen()));
}

rc::Gen<host::Peer> peer_gen() {
  return rc::gen::apply(
      [](std::vector<std::string> texts, bool view, bool request, bool phone, std::uint64_t limit,
         std::vector<std::int64_t> counters, std::vector<std::pair<std::string, std::int64_t>> seen) {
        // Guarantees that the fixed indices below exist, here 0 to 5 and for the counters 0 to 3,
        // whatever length was drawn.
        texts.resize(6);
        counters.resize(4);
        host::Peer p;
        p.sign = texts[0];
        p.dh = texts[1];
        p.name = texts[2];
        p.fingerprint = texts[3];
        p.ch_key = texts[4];
        p.ch_room = texts[5];
        // Money is one of two words because the reader refuses a peer with any other, which would
        // fail the round trip.
        p.perms = proto::Perms{view, request, phone ? "phone" : "desktop", limit};
        p.paired_at = counters[0];
        p.last_used = counters[1];
        p.tx_seq = counters[2];
        p.rx_last_seq = counters[3];
        p.rx_seen.assign(seen.begin(), seen.end());
        return p;
      },
      rc::gen::container<std::vector<std::string>>(6, text_gen()), rc::gen::arbitrary<bool>(),
      rc::gen::arbitrary<bool>(), rc::gen::arbitrary<bool>(), rc::gen::arbitrary<std::uint64_t>(),
      rc::gen::container<std::vector<std::int64_t>>(4, rc::gen::arbitrary<std::int64_t>()),
      rc::gen::container<std::vector<std::pair<std::string, std::int64_t>>>(
          rc::gen::pair(text_gen(), rc::gen::arbitrary<std::int64_t>())));
}

rc::Gen<desk::Settings> settings_gen() {
  return rc::gen::apply(
      [](bool on, std::vector<std::string> relays, std::optional<Json> routes, std::optional<std::int64_t> tz) {
        desk::Settings s;
        s.public_backup = on;
        s.extra_relays = std::move(relays);
        // Routes must be an object or absent, as the reader refuses a list there. A drawn leaf or
        // list therefore leaves the field empty.
        if (routes && routes->is_object()) s.last_routes = std::move(routes);
        // Drawn from kTzMin to kTzMax inclusive, hence the + 1 on the exclusive bound. An offset
        // outside that range is read as none, so its text would not come back the same.
        s.tz_offset_min = tz;
        return s;
      },
      rc::gen::arbitrary<bool>(), rc::gen::container<std::vector<std::string>>(text_gen()), maybe(json_gen(2)),
      maybe(rc::gen::inRange<std::int64_t>(desk::kTzMin, desk::kTzMax + 1)));
}

// What a reader took, written again, is taken again unchanged.
void holds_as_written(const std::string& text) {
  // Each text is offered to all three readers, whichever file it came from. A refusal passes; the
  // checks apply to what was accepted.
  if (auto book = desk::parse_peers(text)) {
    // The first writing is the reference, not the input: the input may hold unknown keys or white
    // space that the writer drops. From then on the text must be stable.
    const std::string again = desk::peers_text(*book);
    auto back = desk::parse_peers(again);
    RC_ASSERT(back.has_value());
    RC_ASSERT(desk::peers_text(*back) == again);
  }
  if (auto list = desk::parse_requests(text)) {
    const std::string again = desk::requests_text(*list);
    auto back = desk::parse_requests(again);
    RC_ASSERT(back.has_value());
    RC_ASSERT(desk::requests_text(*back) == again);
  }
  if (auto settings = desk::parse_settings(text)) {
    const std::string again = desk::settings_text(*settings);
    auto back = desk::parse_settings(again);
    RC_ASSERT(back.has_value());
    RC_ASSERT(desk::settings_text(*back) == again);
  }
}

RC_GTEST_PROP(PairingFileReaders, what_the_desk_writes_reads_back_unchanged, ()) {
  // The smaller size keeps the lists short, since each request carries several texts and a nested
  // body.
  const auto requests = *rc::gen::resize(10, rc::gen::container<std::vector<desk::PhoneRequest>>(request_gen()));
  const std::string text = desk::requests_text(requests);
  const auto read = desk::parse_requests(text);
  RC_ASSERT(read.has_value());
  // Holds for Status::sending too, so parse_requests keeps that status as written. Turning it into
  // unknown belongs to load_files.
  RC_ASSERT(desk::requests_text(*read) == text);

  host::PeerBook book;
  book.peers = *rc::gen::resize(10, rc::gen::container<std::vector<host::Peer>>(peer_gen()));
  const std::string peers = desk::peers_text(book);
  const auto peers_read = desk::parse_peers(peers);
  RC_ASSERT(peers_read.has_value());
  RC_ASSERT(desk::peers_text(*peers_read) == peers);

  const auto settings = *settings_gen();
  const std::string settings_text = desk::settings_text(settings);
  const auto settings_read = desk::parse_settings(settings_text);
  RC_ASSERT(settings_read.has_value());
  RC_ASSERT(desk::settings_text(*settings_read) == settings_text);
}

RC_GTEST_PROP(PairingFileReaders, random_text_never_breaks_a_reader, ()) {
  // Arbitrary strings mostly fail as JSON at once. Dumped values are well formed and so get past
  // the syntax to the checks of keys and types.
  const std::string text = *rc::gen::oneOf(rc::gen::arbitrary<std::string>(),
                                           rc::gen::map(json_gen(3), [](const Json& j) { return j.dump(); }));
  holds_as_written(text);
}

RC_GTEST_PROP(PairingFileReaders, a_damaged_copy_of_a_real_file_is_taken_whole_or_not_at_all, ()) {
  host::PeerBook book;
  // One or two peers, and below one to three requests: never an empty list, so there is always a
  // record to damage.
  book.peers = *rc::gen::container<std::vector<host::Peer>>(*rc::gen::inRange<std::size_t>(1, 3), peer_gen());
  const auto requests =
      *rc::gen::container<std::vector<desk::PhoneRequest>>(*rc::gen::inRange<std::size_t>(1, 4), request_gen());
  std::string text = *rc::gen::element(desk::peers_text(book), desk::requests_text(requests),
                                       desk::settings_text(*settings_gen()));
  const int cuts = *rc::gen::inRange(1, 4);
  // An earlier cut at position 0 can empty the text, and then there is no position left to draw
  // from.
  for (int i = 0; i < cuts && !text.empty(); ++i) {
    // The upper bound is exclusive, so at is a valid index and text[at] stays inside the text.
    const std::size_t at = *rc::gen::inRange<std::size_t>(0, text.size());
    switch (*rc::gen::inRange(0, 4)) {
      case 0: text.erase(at); break;                                       // cut short
      // Removes up to 8 bytes; erase stops at the end of the text when fewer remain.
      case 1: text.erase(at, *rc::gen::inRange<std::size_t>(1, 9)); break;  // a hole
      case 2: text[at] = *rc::gen::arbitrary<char>(); break;               // one byte changed
      default:
        // Each piece aims at one check: 18446744073709551616 is 2^64, one past the largest
        // unsigned 64-bit number, a second "peers" key is a duplicate, and the byte 0xff cannot
        // occur in UTF-8.
        text.insert(at, *rc::gen::element<std::string>("{", "}", "[", "]", ",", ":", "\"", "null", "-1",
                                                         "18446744073709551616", "\"peers\":[]", "\xff"));
    }
  }
  // Damage can leave a valid file, for example when one digit of a time changes, so refusal is not
  // demanded. What is accepted must still survive being written and read again.
  holds_as_written(text);
}

}  // namespace
}  // namespace desk_files_property_test
