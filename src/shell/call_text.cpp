/*
 * Parses JSON text through nlohmann's SAX events, so a long run of byte values never has to exist
 * as separate JSON values. The builder keeps a stack of open containers and puts every value
 * except a collected byte in place through one routine, which also ends the collecting when
 * something else arrives. A parse failure or a standard exception comes out as a discarded value.
 * The reverse conversion works on a copy.
 */
#include "shell/call_text.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace call_text {
namespace {

// Builds the value event by event; a "bytes" array goes into a byte buffer
// until something in it is not a byte, when it becomes an ordinary array.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool b) override { return add(Json(b)); }
  bool number_integer(number_integer_t v) override { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    // 256 goes on to add(), as -1 and 1.0 do from their own events, and that ends the collecting.
    if (collecting_ && v <= 255) {
      bytes_.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return add(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
  bool string(string_t& s) override { return add(Json(std::move(s))); }
  bool binary(binary_t& b) override { return add(Json::binary(std::move(b))); }

  bool start_object(std::size_t) override {
    Json* made = place(Json::object());
    open_.push_back(made);
    return true;
  }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    // key_ goes stale inside arrays, so it counts only when the innermost open container is an
    // object. The collecting_ test is for [[1]]: the outer array is not on open_, so the inner one
    // would otherwise pass for a "bytes" member too.
    const bool bytes_member = !collecting_ && !open_.empty() && open_.back()->is_object() && key_ == "bytes";
    Json* made = place(Json::array());
    if (bytes_member) {
      collecting_ = true;
      slot_ = made;
      bytes_.clear();
      return true;
    }
    open_.push_back(made);
    return true;
  }
  bool end_array() override {
    // A collected array was never pushed on open_; popping here would close the object around it.
    if (collecting_) {
      collecting_ = false;
      *slot_ = Json::binary(std::move(bytes_));
      bytes_ = {};
      slot_ = nullptr;
      return true;
    }
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  Json take() {
    if (failed_) return Json(Json::value_t::discarded);
    return std::move(root_);
  }

 private:
  // A value that is not a byte, met while collecting: what came before it
  // becomes an ordinary array, which this value and the rest join.
  void stop_collecting() {
    collecting_ = false;
    Json plain = Json::array();
    plain.get_ref<Json::array_t&>().reserve(bytes_.size());
    for (const std::uint8_t b : bytes_)
      plain.push_back(static_cast<std::uint64_t>(b));
    bytes_ = {};
    *slot_ = std::move(plain);
    // Now an ordinary open container, which its end_array will pop. For [1, 2, 300], slot_ holds
    // [1, 2] and place() then appends 300.
    open_.push_back(slot_);
    slot_ = nullptr;
  }

  // Puts a value where the reader stands and answers where it now lives.
  Json* place(Json&& value) {
    if (collecting_) stop_collecting();
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key lands on the same member, so the last value wins.
    Json& member = parent[key_];
    member = std::move(value);
    return &member;
  }
  bool add(Json&& value) {
    place(std::move(value));
    return true;
  }

  Json root_;
  // Pointers into root_, outermost first. They stay valid because a container gains elements only
  // while it is the innermost open one.
  std::vector<Json*> open_;
  string_t key_;
  bool collecting_ = false;
  Json* slot_ = nullptr;
  std::vector<std::uint8_t> bytes_;
  bool failed_ = false;
};

}  // namespace

Json read(std::string_view text) {
  Builder builder;
  try {
    if (!Json::sax_parse(text, &builder)) return Json(Json::value_t::discarded);
  } catch (const std::exception&) {
    return Json(Json::value_t::discarded);
  }
  return builder.take();
}

namespace {

bool holds_binary(const Json& value) {
  if (value.is_binary()) return true;
  if (value.is_array() || value.is_object())
    for (const auto& v : value)
      if (holds_binary(v)) return true;
  return false;
}

void unbinary(Json& value) {
  if (value.is_binary()) {
    // Built apart, since assigning to value destroys the bytes the loop reads.
    Json plain = Json::array();
    for (const std::uint8_t b : value.get_binary())
      plain.push_back(static_cast<std::uint64_t>(b));
    value = std::move(plain);
  } else if (value.is_array() || value.is_object()) {
    for (auto& v : value)
      unbinary(v);
  }
}

}  // namespace

Json plain(const Json& value) {
  if (!holds_binary(value)) return value;
  Json out = value;
  unbinary(out);
  return out;
}

}  // namespace call_text
