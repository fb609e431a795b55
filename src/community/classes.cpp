/*
 * Stores class sessions as one JSON list and moves parties between each session's booked and
 * waiting lists. Each change takes LOCK, reads the file afresh through load_locked, edits the list
 * in memory and writes all of it through save_over, which first sets a damaged file aside. Nothing
 * is cached between calls. The numbers shown to callers, such as seats left, are computed by
 * decorate on a copy and are not written to the file. load takes LOCK itself while save does not,
 * so a change under LOCK uses load_locked and save_over.
 */
#include "community/classes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/sat.h"
#include "common/text.h"
#include "community/json_store.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace classes {

std::mutex LOCK;

namespace {

namespace fs = std::filesystem;

file_ops::Slot g_ops;
file_ops::Ops& ops() {
  return g_ops.get();
}

fs::path file() {
  return paths::app_file("sessions.json");
}

std::string trimmed(const std::string& text) {
  return std::string(text::trim(text));
}

// The type checks come before get_ref, which throws when the value is not a string. An entry that
// is no object matches no id.
bool has_id(const Json& session, const std::string& id) {
  if (!session.is_object()) return false;
  auto it = session.find("id");
  return it != session.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// Returns a copy, so edits must be written back into the session. A missing or mistyped list reads
// as empty.
Json list_at(const Json& session, const char* key) {
  if (!session.is_object()) return Json::array();
  auto it = session.find(key);
  return it != session.end() && it->is_array() ? *it : Json::array();
}

// A session without a readable seat count has 0 seats, so new parties go to its waiting list.
std::int64_t seats_of(const Json& session) {
  return jsonnum::member_i64(session, "seats").value_or(0);
}

// The people one entry stands for: 1 unless it says so as a whole number.
std::int64_t people_of(const Json& entry) {
  // The stored number is taken as it stands; session_book is where a party below 1 is raised to 1.
  return jsonnum::member_i64(entry, "people").value_or(1);
}

std::int64_t people_in(const Json& entries) {
  std::int64_t sum = 0;
  for (const Json& entry : entries)
    sum = sat::add(sum, people_of(entry));
  return sum;
}

// The sessions and whether a write must move the file aside first.
struct Loaded {
  // May be moved from while `damaged` is still needed: save_over reads only the flag from this
  // struct and takes the list to write separately.
  Json sessions;
  bool damaged;
};

// Needs LOCK held by the caller, who keeps it until save_over returns; otherwise another change
// could slip in between and be overwritten.
Loaded load_locked() {
  json_store::List read = json_store::read_list_through(ops(), file(), "sessions");
  return {std::move(read.items), read.damaged};
}

Result<void> save_over(const Loaded& loaded, const Json& sessions) {
  if (loaded.damaged) {
    // If the damaged file cannot be moved aside, nothing is written and its content stays where it
    // was.
    if (auto aside = json_store::set_aside(file(), json_store::now_unix()); !aside)
      return fail(std::string(kSaveFailed) + aside.error());
  }
  return save(sessions);
}

// The pointer refers into `sessions`, so edits through it change the list that is saved later. It
// is lost if that array grows or is reassigned.
Json* first_with(Json& sessions, const std::string& id) {
  for (Json& session : sessions)
    if (has_id(session, id)) return &session;
  return nullptr;
}

// Sets `key` where it stands, or appends it.
void put(Json& object, const char* key, Json value) {
  object[key] = std::move(value);
}

}  // namespace

Json load() {
  std::lock_guard hold(LOCK);
  return json_store::read_list_through(ops(), file(), "sessions").items;
}

// Takes no lock: callers outside this file's own changes must hold LOCK around their load and
// save, and load_locked is private here.
Result<void> save(const Json& sessions) {
  const fs::path target = file();
  (void)atomic_file::make_dirs(target.parent_path());  // a folder that cannot be made fails the write below
  // Invalid UTF-8 in a name or note is written as U+FFFD, because the default handler would throw
  // and the save would not happen.
  const std::string body =
      Json{{"sessions", sessions}}.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  fs::path temp = target;
  // Replaces ".json" with ".json.tmp", which gives "sessions.json.tmp" beside the target.
  temp.replace_extension("json.tmp");
  auto replaced = file_ops::replace(ops(), target, temp, body, 0600, file_ops::Create::truncate);
  if (!replaced) return fail(std::string(kSaveFailed) + file_ops::describe(replaced.error().error));
  return {};
}

Json decorate(const Json& session) {
  if (!session.is_object()) return session;
  Json out = session;
  const Json booked = list_at(session, "booked");
  const std::int64_t seats = seats_of(session);
  const std::int64_t people = people_in(booked);
  // Counts entries, while seats are counted in people. With 10 seats and booked parties of 4 and
  // 3, "taken" is 2, "left" is 3 and "full" is false.
  const auto taken = static_cast<std::int64_t>(booked.size());
  put(out, "taken", taken);
  // Seats may be lowered below the people already booked: 5 seats with 7 people gives -2, shown as
  // 0 with "full" true.
  put(out, "left", std::max<std::int64_t>(sat::sub(seats, people), 0));
  put(out, "waiting_count", list_at(session, "waiting").size());
  put(out, "full", people >= seats);
  // A missing, null or otherwise non-numeric price counts as free, and so does zero or a negative
  // number.
  bool is_free = true;
  if (auto it = session.find("price"); it != session.end() && it->is_number())
    is_free = !(it->get<double>() > 0);
  put(out, "free", is_free);
  return out;
}

Result<Json> session_save(const std::string& id, const std::string& title, const std::string& starts,
                          std::int64_t minutes, std::int64_t seats, const Json& price,
                          const std::string& currency, const std::string& place, const std::string& note,
                          std::int64_t now) {
  const std::string name = trimmed(title);
  if (name.empty()) return fail(kNameNeeded);
  // Both refusals need no file, so they are made before LOCK is taken.
  if (seats < 1) return fail(kSeatsNeeded);
  std::lock_guard guard(LOCK);
  Loaded loaded = load_locked();
  Json booked = Json::array();
  Json waiting = Json::array();
  // The lists must be copied out before the loop below moves the sessions away. With several
  // sessions under one id, only the first one's bookings survive.
  if (const Json* earlier = first_with(loaded.sessions, id)) {
    if (auto it = earlier->find("booked"); it != earlier->end()) booked = *it;
    if (auto it = earlier->find("waiting"); it != earlier->end()) waiting = *it;
  }
  Json sessions = Json::array();
  for (Json& session : loaded.sessions)
    if (!has_id(session, id)) sessions.push_back(std::move(session));
  // JSON has no infinity or NaN, so such a price is stored as null, and so is a price that is no
  // number. decorate then reports the session as free.
  Json stored_price = nullptr;
  if (price.is_number_integer() || (price.is_number_float() && std::isfinite(price.get<double>())))
    stored_price = price;
  Json session = {{"id", id},
                  {"title", name},
                  {"starts", starts},
                  {"minutes", minutes},
                  {"seats", seats},
                  {"price", stored_price},
                  {"currency", currency},
                  {"place", trimmed(place)},
                  {"note", trimmed(note)},
                  {"booked", std::move(booked)},
                  {"waiting", std::move(waiting)},
                  {"updated", now}};
  // Pushes a copy, because `session` is still needed for the answer.
  sessions.push_back(session);
  // loaded.sessions holds moved-from values by now; only loaded.damaged is used, and `sessions` is
  // what gets written.
  if (auto saved = save_over(loaded, sessions); !saved) return fail(saved.error());
  return decorate(session);
}

Result<Json> session_book(const std::string& id, const std::string& name, const std::string& phone,
                          std::int64_t people, std::int64_t now) {
  const std::string who = trimmed(name);
  if (who.empty()) return fail(kNameNeeded);
  const std::int64_t party = people < 1 ? 1 : people;
  // The seat check and the write stay under one guard, so the seats counted here are still free
  // when the booking is saved.
  std::lock_guard guard(LOCK);
  Loaded loaded = load_locked();
  Json* session = first_with(loaded.sessions, id);
  if (!session) return fail(kNoSession);
  const Json booked = list_at(*session, "booked");
  // A party goes in whole or waits whole. With 10 seats and 8 people booked, a party of 2 gives 10
  // < 10 and is booked, while a party of 3 gives 10 < 11 and waits.
  const bool waits = seats_of(*session) < sat::add(people_in(booked), party);
  const char* key = waits ? "waiting" : "booked";
  Json list = list_at(*session, key);
  list.push_back(Json{{"name", who}, {"phone", trimmed(phone)}, {"people", party}, {"at", now}});
  (*session)[key] = std::move(list);
  (*session)["updated"] = now;
  // Copied without the computed fields: decorate adds them to the answer only.
  const Json changed = *session;
  if (auto saved = save_over(loaded, loaded.sessions); !saved) return fail(saved.error());
  return Json{
      {"waitlisted", waits}, {"session", decorate(changed)}, {"message", waits ? kWaitlisted : kBooked}};
}

Result<Json> session_cancel(const std::string& id, const std::string& name, std::int64_t now) {
  // Trimmed the same way as in session_book, so a name typed with outer spaces still finds its
  // entry. The comparison is otherwise exact, and the phone number plays no part.
  const std::string who = trimmed(name);
  std::lock_guard guard(LOCK);
  Loaded loaded = load_locked();
  Json* session = first_with(loaded.sessions, id);
  if (!session) return fail(kNoSession);
  Json booked = Json::array();
  bool removed = false;
  // Searches only the booked list; a party that is still waiting is not found by this call.
  for (const Json& entry : list_at(*session, "booked")) {
    const bool named = entry.is_object() && entry.contains("name") && entry["name"].is_string() &&
                       entry["name"].get_ref<const std::string&>() == who;
    if (named)
      removed = true;
    else
      booked.push_back(entry);
  }
  // Returns before any write, so an unknown name leaves the file and the waiting list untouched.
  if (!removed) return fail(kNoBooking);
  Json waiting = list_at(*session, "waiting");
  // Stays null when nobody moves up, and the message below depends on that. At most one party
  // moves per cancellation: with 10 seats, 5 people left and parties of 4 and 1 waiting, the 4
  // move up and the 1 keeps its place.
  Json promoted = nullptr;
  // The first in line moves up only when the whole party fits the seats now
  // free; a larger party keeps its place and the seats stay open.
  if (!waiting.empty() && sat::add(people_in(booked), people_of(waiting.front())) <= seats_of(*session)) {
    // Copied before the erase, which destroys the element front() refers to.
    promoted = waiting.front();
    waiting.erase(waiting.begin());
    booked.push_back(promoted);
  }
  (*session)["booked"] = std::move(booked);
  (*session)["waiting"] = std::move(waiting);
  (*session)["updated"] = now;
  const Json changed = *session;
  if (auto saved = save_over(loaded, loaded.sessions); !saved) return fail(saved.error());
  std::string message = kCancelled;
  if (!promoted.is_null()) {
    // An entry without a text name still moves up; the message then carries an empty name.
    const std::string moved =
        promoted.is_object() && promoted.contains("name") && promoted["name"].is_string()
            ? promoted["name"].get<std::string>()
            : "";
    message = std::string(kMovedUpHead) + moved + kMovedUpTail;
  }
  return Json{{"session", decorate(changed)}, {"promoted", promoted}, {"message", message}};
}

Result<void> session_remove(const std::string& id) {
  std::lock_guard guard(LOCK);
  Loaded loaded = load_locked();
  Json sessions = Json::array();
  for (Json& session : loaded.sessions)
    if (!has_id(session, id)) sessions.push_back(std::move(session));
  // Writes even when no session matched, so a damaged file is set aside and replaced by an empty
  // list here too.
  return save_over(loaded, sessions);
}

Json session_list() {
  // LOCK is released when load returns; sorting and decorating work on this copy.
  Json sessions = load();
  std::vector<Json> sorted(sessions.begin(), sessions.end());
  // Sessions without a text "starts" get the empty string and so come first.
  const auto starts = [](const Json& s) -> std::string {
    if (!s.is_object()) return {};
    auto it = s.find("starts");
    return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Compares text, so the order follows time only when the stored values share a format whose text
  // order is time order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const Json& a, const Json& b) { return starts(a) < starts(b); });
  Json out = Json::array();
  for (const Json& s : sorted)
    out.push_back(decorate(s));
  return Json{{"sessions", std::move(out)}};
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) {
  return g_ops.use(ops);
}

void register_commands(lib::Table& table) {
  table.sync(
      "session_save",
      {"id", "title", "starts", "minutes", "seats", "price", "currency", "place", "note", "nowUnix"},
      [](std::string id, std::string title, std::string starts, std::int64_t minutes, std::int64_t seats,
         Json price, std::string currency, std::string place, std::string note,
         std::int64_t now) -> Result<Json> {
        // Stricter than session_save, which would store null for a price that is no number;
        // through the command a free session is sent with price 0.
        if (!price.is_number())
          return fail(lib::invalid_args_text(
              "session_save", "price", "invalid type: " + lib::detail::describe(price) + ", expected f64"));
        return session_save(id, title, starts, minutes, seats, price, currency, place, note, now);
      });
  // `people` passes through unchanged, since session_book itself raises values below 1.
  table.sync("session_book", {"id", "name", "phone", "people", "nowUnix"},
             [](std::string id, std::string name, std::string phone, std::int64_t people, std::int64_t now) {
               return session_book(id, name, phone, people, now);
             });
  table.sync(
      "session_cancel", {"id", "name", "nowUnix"},
      [](std::string id, std::string name, std::int64_t now) { return session_cancel(id, name, now); });
  table.sync("session_remove", {"id"}, [](std::string id) { return session_remove(id); });
  table.sync("session_list", {}, [] { return session_list(); });
}

}  // namespace classes
