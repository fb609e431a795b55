// The shop's delivery key for the maker's delivery service, kept in the
// desktop's keyring (the Secret Service, through libsecret) and nowhere else.
//
// The key is a secret: it never goes to a file of ours and never back to the
// desk page, which only hands a new one over and asks whether one is kept.
// When no keyring answers (no session bus, no Secret Service), a key handed
// over is kept in this process's memory for this run only, and the owner is
// told so. Every keyring call may wait on another program (an unlock prompt),
// so each runs on a waiting thread, never on the window's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace delivery_key {

// The keyring schema our one item is filed under.
inline constexpr std::string_view kSchemaName = "kr.sablewick.delivery-key";

inline constexpr std::string_view kNoKeyring =
    "시스템 열쇠고리에 닿을 수 없습니다. 배송 열쇠는 이번 실행 동안만 기억하고 디스크에는 두지 않습니다.";

enum class Place { none, keyring, memory };

struct State {
  Place place = Place::none;
  // Set when the keyring could not be reached: kNoKeyring.
  std::optional<std::string> note;
};

// Keeps `key` (replacing any earlier one); an empty key removes it.
rt::Task<State> set(std::string key);

// The kept key, none when there is none.
rt::Task<std::optional<std::string>> get();

// Removes the kept key from the keyring and from memory.
rt::Task<State> clear();

// Where the key is kept now, without handing it out.
rt::Task<State> state();

// {"stored", "where", "note"} for the desk page.
Json to_json(const State& state);

// Drops the key kept in memory, so that the next call can only find the key
// in the keyring.
void reset_for_tests();

// The desk commands "delivery_key_set" and "delivery_key_state".
void register_commands(lib::Table& table);

}  // namespace delivery_key
