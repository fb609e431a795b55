#include "backup/claim_texts.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "common/text.h"

namespace claim_texts {
namespace {

// The entries of the list at the top's "orders" are set as text as the
// parser hands their parts over; everything else goes to the library's own
// builder, which makes the document around an empty list.
class Reader {
 public:
  using string_t = Json::string_t;

  Reader(Claims& out, int max_nesting)
      : out_(out),
        builder_(out.doc, false),
        writer_(nlohmann::detail::output_adapter<char, std::string>(out.texts), ' '),
        max_nesting_(max_nesting),
        scratch_(string_t()) {}

  bool too_deep() const { return too_deep_; }

  bool null() { return setting() ? scalar(Json(nullptr)) : took_value(builder_.null()); }
  bool boolean(bool v) { return setting() ? scalar(Json(v)) : took_value(builder_.boolean(v)); }
  bool number_integer(Json::number_integer_t v) {
    return setting() ? whole_number(v) : took_value(builder_.number_integer(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    return setting() ? whole_number(v) : took_value(builder_.number_unsigned(v));
  }
  bool number_float(Json::number_float_t v, const string_t& text) {
    return setting() ? scalar(Json(v)) : took_value(builder_.number_float(v, text));
  }
  bool binary(Json::binary_t& v) { return setting() ? scalar(Json(v)) : took_value(builder_.binary(v)); }

  bool string(string_t& v) {
    if (!setting()) return took_value(builder_.string(v));
    // Only a text given right after the entry's own "address" is its address.
    if (open_ == 1 && frames_[0].address_next) {
      address_at_ = out_.addresses.size();
      out_.addresses += v;
      address_size_ = v.size();
    }
    before_value();
    put_text(v);
    if (open_ == 0) entry_done();
    return true;
  }

  bool start_object(std::size_t n) {
    if (++depth_ > max_nesting_) return deep();
    if (!setting()) {
      key_is_list_ = false;
      return builder_.start_object(n);
    }
    open(true);
    return true;
  }

  bool start_array(std::size_t n) {
    if (++depth_ > max_nesting_) return deep();
    if (!setting()) {
      const bool list = key_is_list_ && depth_ == 2;
      key_is_list_ = false;
      if (list) {
        if (++lists_ > 1) {
          out_.twice = true;
          return false;
        }
        in_list_ = true;
      }
      return builder_.start_array(n);
    }
    open(false);
    return true;
  }

  bool key(string_t& k) {
    if (!setting()) {
      key_is_list_ = depth_ == 1 && k == "orders";
      if (key_is_list_ && lists_ > 0) {
        out_.twice = true;
        return false;
      }
      return builder_.key(k);
    }
    Frame& f = frames_[open_ - 1];
    if (named_before(f, k)) {
      out_.doubled = true;
      return false;
    }
    const std::string_view lead = lead_of(f);
    ++f.count;
    f.address_next = open_ == 1 && k == "address";
    if (plain(k)) return put_plain(lead, k, ": "), true;
    out_.texts += lead;
    put_text(k);
    out_.texts += ": ";
    return true;
  }

  bool end_object() { return close('}'); }

  bool end_array() {
    if (in_list_ && open_ == 0) {
      in_list_ = false;
      --depth_;
      return builder_.end_array();
    }
    return close(']');
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  struct Frame {
    bool object = false;
    std::size_t count = 0;
    unsigned indent = 0;  // of the frame's members
    bool address_next = false;
    // The names given so far: a few looked through, many in a set.
    std::vector<string_t> keys;
    std::optional<std::unordered_set<string_t>> many;
  };

  static bool named_before(Frame& f, const string_t& k) {
    if (f.many) return !f.many->insert(k).second;
    if (std::find(f.keys.begin(), f.keys.end(), k) != f.keys.end()) return true;
    f.keys.push_back(k);
    if (f.keys.size() > kFewNames) {
      f.many.emplace(std::make_move_iterator(f.keys.begin()), std::make_move_iterator(f.keys.end()));
      f.keys.clear();
    }
    return false;
  }

  // Inside the list: every value is an entry or part of one.
  bool setting() const { return in_list_; }

  bool took_value(bool ok) {
    key_is_list_ = false;
    return ok;
  }

  bool deep() {
    too_deep_ = true;
    return false;
  }

  // Before a value inside the list: an entry starts, or the separator and
  // indent inside an array (an object's key wrote its own).
  void before_value() {
    if (open_ == 0) {
      entry_at_ = out_.texts.size();
      address_at_ = out_.addresses.size();
      address_size_ = 0;
      return;
    }
    Frame& f = frames_[open_ - 1];
    if (f.object) {
      f.address_next = false;
      return;
    }
    out_.texts += lead_of(f);
    ++f.count;
  }

  // The separator and indent before a frame's next member: from one kept
  // line of spaces, or made for a frame deeper than it reaches.
  std::string_view lead_of(const Frame& f) {
    const std::size_t comma = f.count ? 0 : 1;
    if (f.indent <= kSpaces) return kLeads.substr(comma, 2 - comma + f.indent);
    deep_lead_.assign(f.count ? ",\n" : "\n");
    deep_lead_.append(f.indent, ' ');
    return deep_lead_;
  }

  // Nothing in the text to escape (the parser has already refused what is
  // not UTF-8), so the writer would set it as it stands between quotes.
  static bool plain(std::string_view v) { return text::json_plain(v); }

  // `lead`, the plain text `v` between quotes and `after`, in one step.
  void put_plain(std::string_view lead, std::string_view v, std::string_view after) {
    std::string& t = out_.texts;
    const std::size_t at = t.size();
    const std::size_t size = at + lead.size() + v.size() + 2 + after.size();
    // The size set is the one made here: the library handed over a longer
    // room than asked for when it grew the text (GCC 12).
    t.resize_and_overwrite(size, [&](char* p, std::size_t) {
      char* w = std::copy(lead.begin(), lead.end(), p + at);
      *w++ = '"';
      w = std::copy(v.begin(), v.end(), w);
      *w++ = '"';
      std::copy(after.begin(), after.end(), w);
      return size;
    });
  }

  void entry_done() {
    out_.entries.push_back(
        Claims::Entry{entry_at_, out_.texts.size() - entry_at_, address_at_, address_size_});
  }

  // A text the writer would set as it stands (nothing in it to escape: the
  // parser has already refused what is not UTF-8) is copied between quotes;
  // any other goes through the writer, set through one kept value so no text
  // is allocated for it.
  void put_text(string_t& v) {
    if (plain(v)) return put_plain({}, v, {});
    scratch_.get_ref<string_t&>().swap(v);
    writer_.dump(scratch_, false, false, 0, 0);
  }

  // A whole number in the digits the writer gives it.
  template <typename Number>
  bool whole_number(Number v) {
    before_value();
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), v).ptr;
    out_.texts.append(digits, end);
    if (open_ == 0) entry_done();
    return true;
  }

  bool scalar(const Json& value) {
    before_value();
    writer_.dump(value, false, false, 0, 0);
    if (open_ == 0) entry_done();
    return true;
  }

  // A frame left by an entry before is taken again with the room its names
  // had, so an entry's names cost no allocation.
  void open(bool object) {
    const unsigned indent = (open_ == 0 ? kEntryIndent : frames_[open_ - 1].indent) + 2;
    before_value();
    out_.texts += object ? '{' : '[';
    if (open_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[open_++];
    f.object = object;
    f.count = 0;
    f.indent = indent;
    f.address_next = false;
    f.keys.clear();
    f.many.reset();
  }

  bool close(char bracket) {
    --depth_;
    if (!setting()) return bracket == '}' ? builder_.end_object() : builder_.end_array();
    const Frame& f = frames_[--open_];
    if (f.count) {
      out_.texts += '\n';
      out_.texts.append(f.indent - 2, ' ');
    }
    out_.texts += bracket;
    if (open_ == 0) entry_done();
    return true;
  }

  static constexpr unsigned kEntryIndent = 4;
  static constexpr std::size_t kSpaces = 64;
  static constexpr std::string_view kLeads =
      ",\n                                                                ";
  static_assert(kLeads.size() == 2 + kSpaces);
  static constexpr std::size_t kFewNames = 16;

  Claims& out_;
  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  nlohmann::detail::serializer<Json> writer_;
  int max_nesting_;
  Json scratch_;
  int depth_ = 0;
  bool too_deep_ = false;
  bool key_is_list_ = false;  // the last thing read at the top was the key "orders"
  int lists_ = 0;
  bool in_list_ = false;
  // The containers open inside the current entry are the first `open_`.
  std::vector<Frame> frames_;
  std::size_t open_ = 0;
  std::size_t entry_at_ = 0;
  std::size_t address_at_ = 0;
  std::size_t address_size_ = 0;
  std::string deep_lead_;
};

// `parse` hands the reader the document's events.
template <class Parse>
std::optional<Claims> read_from(const Parse& parse, int max_nesting, std::size_t expected) {
  Claims out;
  out.texts.reserve(expected);
  bool ok = false;
  bool deep = false;
  {
    Reader reader(out, max_nesting);
    try {
      ok = parse(reader);
    } catch (const Json::exception&) {
      ok = false;
    }
    deep = reader.too_deep();
  }
  if (out.twice || out.doubled) return out;
  if (!ok || deep) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Claims> read(std::istream& bytes, int max_nesting) {
  return read_from([&bytes](Reader& reader) { return sax_parse_chunks(*bytes.rdbuf(), &reader); },
                   max_nesting, 0);
}

std::optional<Claims> read(std::string_view text, int max_nesting) {
  // Set with an indent, the texts run longer than the file's compact bytes.
  return read_from(
      [text](Reader& reader) {
        return Json::sax_parse(text.data(), text.data() + text.size(), &reader, Json::input_format_t::json,
                               true);
      },
      max_nesting, text.size() + text.size() / 2);
}

}  // namespace claim_texts
