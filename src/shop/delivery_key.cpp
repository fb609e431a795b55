/*
 * Keeps a single secret in the keyring, with g_memory as the fallback when a store fails. set
 * tries the keyring first, get and state look at memory before the keyring, and clear empties
 * both. Keyring calls run as jobs given to rt::waiting, while g_lock covers only the short uses of
 * g_memory and is never held across a co_await.
 */
#include "shop/delivery_key.h"

#include <mutex>
#include <utility>

#include "common/keyring.h"
#include "common/secret.h"
#include "shell/lib.h"

namespace delivery_key {
namespace {

// One item: the schema's name and this fixed attribute find it again.
keyring::Item item() {
  return {std::string(kSchemaName), "purpose", "maker-delivery", "Sablewick 배송 열쇠"};
}

// The key handed over while no keyring answered; wiped when replaced or cleared.
std::mutex g_lock;
std::string g_memory;

void forget_memory() {
  std::lock_guard hold(g_lock);
  secret::wipe(g_memory);
}

// A lookup can be ok and still carry no key: the keyring answered but had nothing to give.
struct Reached {
  bool ok = false;
  std::optional<std::string> key;  // for a lookup
};

Reached keyring_store(const std::string& key) {
  return {keyring::store(item(), key), std::nullopt};
}

Reached keyring_lookup() {
  keyring::Found found = keyring::lookup(item());
  return {found.reached, std::move(found.secret)};
}

Reached keyring_clear() {
  return {keyring::clear(item()), std::nullopt};
}

State unreachable(bool kept) {
  return {kept ? Place::memory : Place::none, std::string(kNoKeyring)};
}

}  // namespace

rt::Task<State> set(std::string key) {
  // An empty key is never stored, so an empty g_memory can stand for "no key in memory".
  if (key.empty()) co_return co_await clear();
  // The job borrows key, which lives in this coroutine's frame and so outlasts the awaited call.
  auto job = [&key] { return keyring_store(key); };
  const Reached stored = co_await rt::waiting(std::move(job));
  if (stored.ok) {
    // The keyring holds it now; a copy from a run without one goes.
    forget_memory();
    secret::wipe(key);
    co_return State{Place::keyring, std::nullopt};
  }
  {
    std::lock_guard hold(g_lock);
    // Wiped before the assignment, which could otherwise release or hand over the old buffer with
    // its bytes intact.
    secret::wipe(g_memory);
    g_memory = std::move(key);
  }
  secret::wipe(key);
  co_return unreachable(true);
}

rt::Task<std::optional<std::string>> get() {
  {
    // A key handed over while the keyring was away is the newest one.
    std::lock_guard hold(g_lock);
    if (!g_memory.empty()) co_return g_memory;
  }
  auto job = [] { return keyring_lookup(); };
  Reached found = co_await rt::waiting(std::move(job));
  // No key and no keyring both come out as nullopt here; state() tells them apart.
  co_return std::move(found.key);
}

rt::Task<State> clear() {
  forget_memory();
  auto job = [] { return keyring_clear(); };
  const Reached cleared = co_await rt::waiting(std::move(job));
  // Memory is already emptied, so the place is none, but the note warns that the keyring was not
  // reached.
  if (!cleared.ok) co_return unreachable(false);
  co_return State{};
}

rt::Task<State> state() {
  {
    std::lock_guard hold(g_lock);
    if (!g_memory.empty()) co_return unreachable(true);
  }
  auto job = [] { return keyring_lookup(); };
  Reached found = co_await rt::waiting(std::move(job));
  if (!found.ok) co_return unreachable(false);
  const bool kept = found.key.has_value() && !found.key->empty();
  // The lookup brings the secret itself although only its presence matters, so it is wiped once
  // kept is worked out.
  if (found.key) secret::wipe(*found.key);
  co_return State{kept ? Place::keyring : Place::none, std::nullopt};
}

Json to_json(const State& s) {
  Json j = Json::object();
  j["stored"] = s.place != Place::none;
  j["where"] = s.place == Place::keyring ? "keyring" : s.place == Place::memory ? "memory" : "none";
  j["note"] = s.note ? Json(*s.note) : Json();
  return j;
}

void reset_for_tests() {
  forget_memory();
}

void register_commands(lib::Table& table) {
  table.task("delivery_key_set", {"key"}, [](std::string key) -> rt::Task<Result<Json>> {
    const State s = co_await set(std::move(key));
    co_return to_json(s);
  });
  table.task("delivery_key_state", {}, []() -> rt::Task<Result<Json>> {
    const State s = co_await state();
    co_return to_json(s);
  });
}

}  // namespace delivery_key
