/*
 * Adds files to the IPFS daemon: builds one multipart form in memory, posts it and reads names and
 * hashes from the answer, one JSON object per line. Single files, dropped paths and folders share
 * post_multipart and parse_added, and each takes its identifier from the last line, which for a
 * folder is the unnamed wrapping directory. A folder with metadata also gets that document and,
 * where the metadata allows, an HTML page drawn from it. The same code turns JSON arguments into
 * files and builds the metadata document for an asset.
 */
#include "assets/upload.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "assets/ipfs.h"
#include "assets/ipfsconf.h"
#include "common/json.h"
#include "common/text.h"
#include "node/services.h"
#include "shell/dropbox.h"
#include "shell/lib.h"

namespace upload {
namespace {

using Sax = nlohmann::json_sax<Json>;

// The events no reader here cares about, answered "go on".
class QuietSax : public Sax {
 public:
  // Scalars and the openings of containers all ask value(), so a subclass can change the answer
  // for them in one place. Keys and closing events do not pass through it.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return value(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return value(); }
  bool end_array() override { return true; }
  // Returning false ends the parse without an exception; the message is kept in error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
  std::string error;

 protected:
  virtual bool value() { return true; }
};

// One line of an add answer: an object with one text "Name" and one text "Hash".
class AddedReader final : public QuietSax {
 public:
  // Takes the text only when the key just read in the outer object was "Name" or "Hash"; other
  // texts are passed over.
  bool string(string_t& s) override {
    if (depth_ == 1 && field_ != nullptr) *field_ = std::move(s);
    return after_value();
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    // An object as the value of "Name" or "Hash" rejects the line. Under another key it is
    // allowed, and its contents are skipped by depth.
    if (depth_ == 1 && field_ != nullptr) return false;
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // The line itself must be an object, so an array at the top is refused, as is one given for
    // "Name" or "Hash".
    if (depth_ == 0 || (depth_ == 1 && field_ != nullptr)) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return after_value();
  }
  bool end_array() override {
    --depth_;
    return after_value();
  }
  bool key(string_t& k) override {
    // Keys of nested objects do not count: in {"Name":"a","Hash":"Q","X":{"Name":"b"}} the inner
    // "Name" is at depth 2 and is neither stored nor taken as a repeat.
    if (depth_ != 1) return true;
    // Cleared for each outer key, so the value of an unrelated key is not written into the line.
    field_ = nullptr;
    if (k == "Name") {
      // A repeated key rejects the line, so there is no question of which value wins.
      if (names_++ != 0) return false;
      field_ = &line.name;
    } else if (k == "Hash") {
      if (hashes_++ != 0) return false;
      field_ = &line.hash;
    }
    return true;
  }
  // Must be asked after a successful parse, because a parse can succeed without either key: a bare
  // text at the top is accepted and fails here with both counts at zero.
  bool complete() const { return names_ == 1 && hashes_ == 1 && texts_ == 2; }
  AddedLine line;

 private:
  // A scalar that is not text: at the top it is no object, as "Name" or "Hash" it is no text.
  bool value() override {
    if (depth_ == 0) return false;
    if (depth_ == 1 && field_ != nullptr) return false;
    return after_value();
  }
  // Ends the wait for a value. Both wanted fields refuse anything but text, so texts_ counts just
  // the names and hashes stored.
  bool after_value() {
    if (depth_ == 1 && field_ != nullptr) {
      ++texts_;
      field_ = nullptr;
    }
    return true;
  }
  // 0 outside the line's object, 1 directly inside it, higher in nested values.
  int depth_ = 0;
  int names_ = 0;
  int hashes_ = 0;
  int texts_ = 0;
  // Points into this reader's own line, or is null when the current value is not wanted. A copied
  // reader would still point into the original.
  std::string* field_ = nullptr;
};

// Every byte of the name as %XX: the daemon decodes the file name, and a plain
// quote, backslash or line break can then never end the header early.
std::string encoded_filename(std::string_view name) {
  // Each byte becomes three characters: "a.b" turns into "%61%2E%62". The unsigned cast keeps
  // bytes above 0x7F from giving a negative table index.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size() * 3);
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Drops the characters that could end a quoted value or a header line. It is used for the part
// name and content type, which are not percent-encoded.
std::string header_token(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '"' && c != '\\' && c != '\r' && c != '\n') out += c;
  return out;
}

// A boundary that no part holds.
std::string boundary_for(const Form& form) {
  // Draws again until no content holds the candidate. File names need no search: they are sent as
  // percent signs and hex digits, which cannot spell this prefix.
  std::random_device random;
  for (;;) {
    const std::string candidate = "sablewick-" + std::to_string(random()) + "-" + std::to_string(random());
    bool clash = false;
    for (const auto& part : form)
      clash = clash || part.content.find(candidate) != std::string::npos;
    if (!clash) return candidate;
  }
}

std::string file_name_of(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string last = p.filename().string();
  // A path ending in a slash has no last component, so "/a/b/" gives "file", while "/a/b.txt"
  // gives "b.txt".
  if (last.empty()) return "file";
  // The name later goes into a JSON answer, where invalid UTF-8 would make dump throw.
  return text::utf8_lossy(last);
}

std::expected<std::string, std::string> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so trying again loses nothing.
      if (errno == EINTR) continue;
      // The message is made before close, which may overwrite errno.
      const std::string why = std::error_code(errno, std::generic_category()).message();
      ::close(fd);
      return std::unexpected(why);
    }
    // A read of zero bytes is the end of the file; short reads before it are simply appended.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Unicode's White_Space code points.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty, or only white space. Text that is not UTF-8 is never blank: the
// owner typed something.
bool blank_text(std::string_view s) {
  // This check must come first: the loop below trusts each lead byte for the sequence length and
  // would otherwise read past the end of a truncated text.
  if (!text::utf8_valid(s)) return false;
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    char32_t c = b0;
    // Tested from the highest lead byte down, since a four-byte lead also passes the lower
    // comparisons. The bytes E3 80 80 start with 3, and two shifts by six bits give 0x3000, the
    // ideographic space.
    if (b0 >= 0xF0) {
      n = 4;
      c = b0 & 0x07;
    } else if (b0 >= 0xE0) {
      n = 3;
      c = b0 & 0x0F;
    } else if (b0 >= 0xC0) {
      n = 2;
      c = b0 & 0x1F;
    }
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!unicode_space(c)) return false;
    i += n;
  }
  return true;
}

// An optional field left out and one holding only white space are treated alike.
bool given(const std::optional<std::string>& v) {
  return v && !blank_text(*v);
}

// One "<prefix><lang>" key per language whose value is a text that is not blank.
void add_languages(Json& other, std::string_view prefix, const Json& texts) {
  // Anything but an object adds nothing. With the prefix "name_", {"en":"Song","ko":" "} adds
  // name_en alone; the value is copied as it stands, without trimming.
  if (!texts.is_object()) return;
  for (const auto& [lang, value] : texts.items()) {
    if (!value.is_string() || blank_text(value.get_ref<const std::string&>())) continue;
    other[std::string(prefix) + lang] = value;
  }
}

// ---------------------------------------------------------------------------
// The asset folder's page

// What the page does to every text of the metadata: the four characters that
// could end an element's text or a double-quoted attribute. Every attribute
// of the page is double-quoted, so the apostrophe may stay.
std::string page_escape(std::string_view s) {
  return text::markup_escape(s, /*apostrophe=*/false);
}

// A member's text; a missing member or one of another type is empty.
std::string text_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The headings, cover ratio and link text for one kind of asset. The views point at string
// literals, so they stay valid for the life of the program.
struct KindLabels {
  std::string_view body;
  std::string_view credits;
  std::string_view ratio;
  std::string_view link;
};

KindLabels labels_for(const std::string& kind) {
  if (kind == "book") return {"소개", "지은이", "3 / 4", "책 보러 가기"};
  if (kind == "game") return {"설명", "만든 사람", "1 / 1", "모스데일에서 보기"};
  if (kind == "ticket") return {"안내", "여는 곳", "16 / 9", "자세히 보기"};
  // Used for any kind not matched above, including a missing or non-text one.
  return {"가사", "만든 사람", "1 / 1", "노래 듣기 · 악보 보기"};
}

// Each colour must be # and six hex digits, because asset_page appends two more to muted to make
// it translucent.
struct Palette {
  std::string_view background;
  std::string_view text;
  std::string_view muted;
  std::string_view accent;
};

Palette palette_for(const std::string& theme) {
  if (theme == "paper") return {"#f4f1ea", "#1c1b18", "#6b675e", "#8a5a2b"};
  if (theme == "warm") return {"#241a17", "#f2e6dc", "#b79a86", "#e2915c"};
  if (theme == "mint") return {"#0f1f1c", "#e4f2ec", "#8fb3a8", "#5fd0a8"};
  return {"#12141c", "#e9e5da", "#9fb3ad", "#7fd6c0"};
}

// Expects a title that is not empty, which render_page checks: the title goes into both the head
// and the heading without the blank test the other texts get.
std::string asset_page(const Json& p) {
  const std::string title = page_escape(text_of(p, "title"));
  const KindLabels kind = labels_for(text_of(p, "kind"));
  const Palette colour = palette_for(text_of(p, "theme"));
  // Returns nothing for a missing or blank member, so its element is left out of the page.
  // Blankness is judged on the raw text, before escaping.
  const auto piece = [&p](std::string_view key) -> std::optional<std::string> {
    const std::string value = text_of(p, key);
    if (blank_text(value)) return std::nullopt;
    return page_escape(value);
  };

  // Only strings from the fixed tables go into the style. Metadata text does not belong here, as
  // page_escape deals with markup and not with CSS.
  std::string style;
  style += ":root{color-scheme:light dark}";
  style += "body{margin:0;background:";
  style += colour.background;
  style += ";color:";
  style += colour.text;
  style +=
      ";font:16px/1.7 -apple-system,BlinkMacSystemFont,'Apple SD Gothic Neo','Noto Sans "
      "KR',system-ui,sans-serif}";
  style += "main{max-width:640px;margin:0 auto;padding:28px 18px 72px}";
  style += ".cv{width:100%;aspect-ratio:";
  style += kind.ratio;
  style += ";object-fit:cover;border-radius:14px;display:block;margin-bottom:22px}";
  style += "h1{font-size:28px;line-height:1.3;margin:0 0 6px;letter-spacing:-.01em}";
  style += ".ar{color:";
  style += colour.muted;
  style += ";margin:0 0 6px;font-size:16px}";
  style += ".nt{color:";
  style += colour.accent;
  style += ";margin:0 0 6px;font-size:15px}";
  style += ".as{color:";
  style += colour.muted;
  style += ";opacity:.72;font-size:13px;margin:0 0 22px;word-break:break-all}";
  style += "h2{font-size:13px;color:";
  style += colour.muted;
  style += ";margin:28px 0 8px;letter-spacing:.1em;text-transform:none}";
  style += ".ly{white-space:pre-wrap;font:15px/1.9 inherit;margin:0}";
  // The "44" added after the colour is its alpha byte: "#9fb3ad" becomes "#9fb3ad44", a faint
  // line.
  style += ".go{margin-top:30px;padding-top:18px;border-top:1px solid ";
  style += colour.muted;
  style += "44}";
  style += ".go a{color:";
  style += colour.accent;
  style += ";font-size:16px}";
  style += ".go small{color:";
  style += colour.muted;
  style += ";opacity:.8;font-size:13px;line-height:1.6;display:block;margin-top:8px}";

  std::string main;
  if (const auto cover = piece("cover")) main += "<img class=\"cv\" src=\"" + *cover + "\" alt=\"\">";
  main += "<h1>" + title + "</h1>";
  if (const auto maker = piece("maker")) main += "<p class=\"ar\">" + *maker + "</p>";
  if (const auto note = piece("note")) main += "<p class=\"nt\">" + *note + "</p>";
  if (const auto asset = piece("asset")) main += "<p class=\"as\">" + *asset + "</p>";
  if (const auto body = piece("body"))
    main += "<h2>" + std::string(kind.body) + "</h2><pre class=\"ly\">" + *body + "</pre>";
  if (const auto credits = piece("credits"))
    main += "<h2>" + std::string(kind.credits) + "</h2><pre class=\"ly\">" + *credits + "</pre>";
  if (const auto listen = piece("listen"))
    main += "<p class=\"go\"><a href=\"" + *listen + "\" target=\"_blank\" rel=\"noopener noreferrer\">" +
            std::string(kind.link) +
            "</a><br><small>이 주소는 만든 곳이 살아 있는 동안 열립니다. 위의 표지와 내용은 이 폴더 안에 "
            "있어 그와 무관하게 남습니다.</small></p>";

  return "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width,initial-scale=1\"><title>" +
         title + "</title><style>" + style + "</style></head><body><main>" + main + "</main></body></html>";
}

// A price as plain digits: whole numbers without a fraction, others in the
// shortest decimal that reads back as the same number (0.01, not 1e-2).
std::string price_digits(const Json& price) {
  // Unsigned is tested first because the library counts unsigned values as integers too, and one
  // above the signed range would come out negative through the next line.
  if (price.is_number_unsigned()) return std::to_string(price.get<std::uint64_t>());
  if (price.is_number_integer()) return std::to_string(price.get<std::int64_t>());
  // Fixed notation of a double can run to more than 300 characters, as for the largest or the
  // tiniest values; 400 holds the shortest form of each.
  char buf[400];
  const auto done = std::to_chars(buf, buf + sizeof buf, price.get<double>(), std::chars_format::fixed);
  if (done.ec != std::errc()) return "가격 문의";
  return std::string(buf, done.ptr);
}

// A price that is missing, not a number, zero or negative is not shown as an amount; the menu then
// prints the "ask for the price" text.
bool priced(const Json& price) {
  if (price.is_number_unsigned()) return price.get<std::uint64_t>() > 0;
  if (price.is_number_integer()) return price.get<std::int64_t>() > 0;
  if (price.is_number_float()) return price.get<double>() > 0;  // NaN is not > 0
  return false;
}

std::string menu_page(const Json& menu) {
  // The won sign stands when no currency text is given. A given text other than KRW or USD is
  // shown as RVN.
  std::string unit = "원";
  if (menu.contains("currency") && menu["currency"].is_string()) {
    const std::string& c = menu["currency"].get_ref<const std::string&>();
    unit = c == "KRW" ? "원" : c == "USD" ? "$" : "RVN";
  }
  std::string rows;
  // Relies on render_page having checked that "items" exists and is an array: indexing a const
  // object by a missing key is undefined in this library.
  for (const Json& item : menu["items"]) {
    rows += "<li>";
    const std::string image = text_of(item, "image");
    if (!image.empty()) rows += "<img src=\"/ipfs/" + page_escape(image) + "\" alt=\"\" loading=\"lazy\">";
    const Json* price = nullptr;
    // An entry that is no object still makes a row, with an empty name and no amount, because
    // text_of returns an empty text for it.
    if (item.is_object()) {
      const auto it = item.find("price");
      if (it != item.end()) price = &*it;
    }
    // A price of 4500 in KRW gives "4500 원".
    const std::string price_text =
        price != nullptr && priced(*price) ? price_digits(*price) + " " + unit : std::string("가격 문의");
    rows +=
        "<div><b>" + page_escape(text_of(item, "name")) + "</b><span>" + price_text + "</span></div></li>";
  }
  return "<!doctype html><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width,initial-scale=1\"><title>메뉴</title><style>"
         "body{font:16px/1.6 -apple-system,BlinkMacSystemFont,'Apple SD Gothic Neo',sans-serif;margin:0;"
         "padding:24px;background:#fbfbfe;color:#161d2b}h1{font-size:22px;margin:0 0 18px}ul{list-style:none;"
         "margin:0;padding:0;max-width:560px}li{display:flex;gap:14px;align-items:center;padding:14px 0;"
         "border-bottom:1px solid #e6eaf4}li img{width:64px;height:64px;object-fit:cover;border-radius:10px;"
         "flex:none;background:#eef1f8}li div{display:flex;justify-content:space-between;flex:1;gap:12px}li "
         "b{font-weight:600} li span{color:#5b6478;white-space:nowrap}@media(prefers-color-scheme:dark){body{"
         "background:#0b1018;color:#dde3f2}li{border-color:#2f3b57}li "
         "span{color:#8f9bb3}}</style><h1>메뉴</h1>"
         "<ul>" +
         rows + "</ul>";
}

}  // namespace

Multipart multipart_body(Form form) {
  const std::string boundary = boundary_for(form);
  // An estimate for reserve only: names triple when percent-encoded, and 256 covers a part's
  // headers. If it falls short the string grows, at the cost of another copy.
  std::size_t total = 64;
  for (const auto& part : form)
    total += part.content.size() + part.filename.size() * 3 + 256;
  std::string body;
  body.reserve(total);
  // The reference is not const because each part's content is released once appended; the form is
  // taken by value for that reason.
  for (auto& part : form) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + header_token(part.name) +
            "\"; filename=\"" + encoded_filename(part.filename) + "\"\r\nContent-Type: " +
            (part.content_type.empty() ? std::string("application/octet-stream")
                                       : header_token(part.content_type)) +
            "\r\n\r\n";
    body += part.content;
    body += "\r\n";
    // clear() would keep the capacity, while swapping with a temporary frees the buffer at once.
    std::string().swap(part.content);  // one copy of each file at a time
  }
  body += "--" + boundary + "--\r\n";
  return Multipart{std::move(body), "multipart/form-data; boundary=" + boundary};
}

// The query is appended to the target as given, so it must already be encoded. Failures are
// checked in the order they can happen: no reply, a refusal, an unreadable body, then an error in
// the trailer. The returned text is the raw answer, for parse_added.
rt::Task<Result<std::string>> post_multipart(Form form, std::string query, std::chrono::seconds limit) {
  auto encoded = multipart_body(std::move(form));
  ipfs::Request request;
  request.target = "add?" + query;
  request.body = std::move(encoded.body);
  request.content_type = std::move(encoded.content_type);
  request.limit = limit;
  request.read_body = ipfs::Request::Body::OnSuccess;
  auto sending = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(std::string(kUnreachable) + reply.error());
  if (!reply->ok()) co_return fail(std::string(kRefused) + reply->status_text);
  if (!reply->body) co_return fail(std::string(kUnreadable) + reply->body_error);
  // The daemon reports a failure met after it began its 200 answer in this
  // trailer; the lines before it name only part of what was asked.
  if (!reply->stream_error.empty()) co_return fail(std::string(kUnreachable) + reply->stream_error);
  co_return std::move(*reply->body);
}

std::vector<AddedLine> parse_added(std::string_view text) {
  std::vector<AddedLine> out;
  std::size_t from = 0;
  // The comparison includes the end so that text after the last newline is read as a line. For
  // "a\nb", from goes 0, 2, 4 and the loop stops. A trailing newline yields one empty line, which
  // is skipped as blank.
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    from = end + 1;
    if (text::is_blank(line)) continue;
    // A new reader for each line, since its counters and depth describe a single object.
    AddedReader reader;
    bool done = false;
    try {
      done = Json::sax_parse(line, &reader);
    } catch (const std::exception&) {
      done = false;
    }
    // Lines that do not parse or lack a field are dropped without an error: {"Name":"a","Bytes":5}
    // adds nothing. Callers therefore have to check what the last entry is.
    if (done && reader.complete()) out.push_back(std::move(reader.line));
  }
  return out;
}

rt::Task<Result<Json>> ipfs_add_file(Incoming file) {
  // Read before the bytes are moved into the form, after which the length here is no longer
  // meaningful.
  const std::size_t size = file.bytes.size();
  // The daemon reads "/" (and "\\") in a part's name as folders and would
  // answer with a folder around the file as the last entry; one file is one
  // name.
  std::string plain = file.name;
  for (char& c : plain)
    if (c == '/' || c == '\\') c = '_';
  Form form;
  form.push_back(FormPart{"file", std::move(plain), std::move(file.bytes), {}});
  auto posting = post_multipart(std::move(form), std::string(kOneFileQuery));
  auto answer = co_await std::move(posting);
  if (!answer) co_return fail(answer.error());
  const auto lines = parse_added(*answer);
  if (lines.empty()) co_return fail(std::string(kNoHash));
  Json out = Json::object();
  out["cid"] = lines.back().hash;
  // The caller gets the name it sent, not the cleaned one: "a/b.txt" is uploaded as "a_b.txt" and
  // reported as "a/b.txt".
  out["name"] = file.name;
  out["size"] = size;
  co_return out;
}

rt::Task<Result<Json>> ipfs_add_dropped(std::string path) {
  // Comes before any file access, so a path that was not dropped on the window is not even opened.
  if (!dropbox::was_dropped(path)) co_return fail(std::string(kNotDropped));
  auto job = [path] { return read_whole(path); };
  auto bytes = co_await rt::blocking(std::move(job));
  if (!bytes) co_return fail(std::string(kReadFailed) + bytes.error());
  auto adding = ipfs_add_file(Incoming{file_name_of(path), std::move(*bytes)});
  co_return co_await std::move(adding);
}

// Accepts the bytes as a binary value or as an array of numbers, and returns a message for any
// other shape. Extra members are ignored.
std::expected<Incoming, std::string> incoming_from(const Json& value) {
  if (!value.is_object())
    return std::unexpected("invalid type: " + lib::detail::describe(value) +
                           ", expected a file {name, bytes}");
  const auto name = value.find("name");
  if (name == value.end()) return std::unexpected(std::string("missing field `name`"));
  const auto bytes = value.find("bytes");
  if (bytes == value.end()) return std::unexpected(std::string("missing field `bytes`"));
  if (!name->is_string())
    return std::unexpected("invalid type: " + lib::detail::describe(*name) + ", expected a string");
  Incoming out;
  if (bytes->is_binary()) {  // read by the window's call reader
    const auto& held = bytes->get_binary();
    out.name = name->get<std::string>();
    out.bytes.assign(held.begin(), held.end());
    return out;
  }
  if (!bytes->is_array())
    return std::unexpected("invalid type: " + lib::detail::describe(*bytes) + ", expected a sequence of u8");
  out.name = name->get<std::string>();
  out.bytes.reserve(bytes->size());
  for (const auto& b : *bytes) {
    const bool whole = b.is_number_integer();  // unsigned or signed, as the value was made
    // The type is tested first, because reading a text as a number would throw. An unsigned value
    // too large for the signed type turns negative and is refused as well; 255 passes and 256 does
    // not.
    if (!whole || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      return std::unexpected("invalid value: " + lib::detail::describe(b) + ", expected u8");
    out.bytes.push_back(static_cast<char>(b.get<std::int64_t>()));
  }
  return out;
}

// The JSON library calls this when a value is converted to Incoming. It has no return value for an
// error, so the message travels as an exception, and out is left untouched in that case.
void from_json(const Json& value, Incoming& out) {
  auto read = incoming_from(value);
  if (!read) throw std::invalid_argument(read.error());
  out = std::move(*read);
}

void register_commands(lib::Table& table) {
  table.task("ipfs_add_file", {"file"}, [](Incoming file) { return ipfs_add_file(std::move(file)); });
  table.task("ipfs_add_dropped", {"path"},
             [](std::string path) { return ipfs_add_dropped(std::move(path)); });
}

std::optional<std::string> render_page(const Json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  const Json* p = nullptr;
  // "zulto_song" is looked at only when "zulto_asset" is absent; an unusable "zulto_asset" does
  // not fall back to it, though a menu can still be drawn below.
  if (const auto it = metadata.find("zulto_asset"); it != metadata.end())
    p = &*it;
  else if (const auto song = metadata.find("zulto_song"); song != metadata.end())
    p = &*song;
  if (p != nullptr) {
    // A ready-made page wins over the built one and is returned exactly as written, without
    // escaping.
    std::string html = text_of(*p, "html");
    if (!blank_text(html)) return html;
    if (!text_of(*p, "title").empty()) return asset_page(*p);
  }
  // These tests are the precondition of menu_page, which indexes "items" without checking again.
  if (const auto menu = metadata.find("zulto_menu");
      menu != metadata.end() && menu->is_object() && menu->contains("items") && (*menu)["items"].is_array())
    return menu_page(*menu);
  return std::nullopt;
}

rt::Task<Result<Json>> ipfs_add_bundle(std::vector<Incoming> files, std::optional<Json> metadata,
                                       std::chrono::seconds limit) {
  if (files.empty() && !metadata) co_return fail(std::string(kNothingToAdd));
  Form form;
  Json listed = Json::array();
  std::set<std::string> names;
  for (auto& file : files) {
    std::string name = std::move(file.name);
    for (char& c : name)
      if (c == '/' || c == '\\') c = '_';
    // The daemon answers with a line for a name of white space but leaves the
    // file out of the folder.
    if (blank_text(name)) co_return fail(std::string(kEmptyName));
    // Both names mean a directory in a path, not a file inside the folder.
    if (name == "." || name == "..") co_return fail(std::string(kFolderName) + name);
    // Without metadata neither file is generated, so the owner's own file may then have these
    // names.
    if (metadata && (name == kMetadataName || name == kPageName))
      co_return fail(std::string(kReservedName) + name);
    // Compared after the slashes are replaced, so "a/b" and "a_b" in one bundle count as a repeat.
    if (!names.insert(name).second) co_return fail(std::string(kRepeatedName) + name);
    // Must come before the next line, which moves both the name and the bytes away.
    listed.push_back(Json{{"name", name}, {"size", file.bytes.size()}});
    form.push_back(FormPart{"file", std::move(name), std::move(file.bytes), {}});
  }
  if (metadata) {
    // The replace handler puts U+FFFD in place of invalid UTF-8 where the default would throw. The
    // size listed next is that of this indented text.
    std::string doc = metadata->dump(2, ' ', false, Json::error_handler_t::replace);
    listed.push_back(Json{{"name", std::string(kMetadataName)}, {"size", doc.size()}});
    form.push_back(FormPart{"file", std::string(kMetadataName), std::move(doc), {}});
    // Metadata with nothing to draw still goes into the folder, just without a page.
    if (auto page = render_page(*metadata)) {
      listed.push_back(Json{{"name", std::string(kPageName)}, {"size", page->size()}});
      form.push_back(FormPart{"file", std::string(kPageName), std::move(*page), {}});
    }
  }
  files.clear();

  auto posting = post_multipart(std::move(form), std::string(kFolderQuery), limit);
  auto answer = co_await std::move(posting);
  if (!answer) co_return fail(answer.error());
  // The wrapping directory comes last; an answer that ends with any named
  // entry is cut short or is not a folder add, and its hashes name a file.
  const auto lines = parse_added(*answer);
  if (lines.empty() || !lines.back().name.empty()) co_return fail(std::string(kNoFolderHash));
  Json out = Json::object();
  out["cid"] = lines.back().hash;
  out["files"] = std::move(listed);
  co_return out;
}

void register_bundle_commands(lib::Table& table) {
  table.task("ipfs_add_bundle", {"files", "metadata"},
             [](std::vector<Incoming> files, std::optional<Json> metadata) {
               // The limit is left out, so commands run with the default from the declaration.
               return ipfs_add_bundle(std::move(files), std::move(metadata));
             });
}

// Nests the result as rip0014, then metadata, then asset_data with optional admin_data and
// other_data. Name and description are written even when empty; the optional texts are left out
// when absent or blank.
Json build_metadata(const std::string& name, const std::string& description, const Json& names,
                    const Json& descriptions, const std::optional<std::string>& website,
                    const std::optional<std::string>& issuer, const std::optional<std::string>& keywords) {
  Json other = Json::object();
  add_languages(other, "name_", names);
  add_languages(other, "description_", descriptions);

  Json asset = Json::object();
  asset["name"] = name;
  asset["description"] = description;
  if (given(keywords)) asset["keywords"] = *keywords;

  Json admin = Json::object();
  if (given(website)) admin["website_url"] = *website;
  if (given(issuer)) admin["issuer"] = *issuer;

  Json metadata = Json::object();
  metadata["asset_data"] = std::move(asset);
  // An empty group is omitted, so a call with no website, issuer or translations yields asset_data
  // alone.
  if (!admin.empty()) metadata["admin_data"] = std::move(admin);
  if (!other.empty()) metadata["other_data"] = std::move(other);

  Json frame = Json::object();
  frame["metadata"] = std::move(metadata);
  Json doc = Json::object();
  doc["rip0014"] = std::move(frame);
  return doc;
}

void register_metadata_commands(lib::Table& table) {
  // Registered as sync, since building the document neither waits for the daemon nor reads a file.
  table.sync("build_metadata",
             {"name", "description", "names", "descriptions", "website", "issuer", "keywords"},
             [](std::string name, std::string description, Json names, Json descriptions,
                std::optional<std::string> website, std::optional<std::string> issuer,
                std::optional<std::string> keywords) {
               return build_metadata(name, description, names, descriptions, website, issuer, keywords);
             });
}

}  // namespace upload
