#include "assets/upload.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "assets/ipfs.h"
#include "assets/ipfsconf.h"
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
  bool string(string_t& s) override {
    if (depth_ == 1 && field_ != nullptr) *field_ = std::move(s);
    return after_value();
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (depth_ == 1 && field_ != nullptr) return false;
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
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
    if (depth_ != 1) return true;
    field_ = nullptr;
    if (k == "Name") {
      if (names_++ != 0) return false;
      field_ = &line.name;
    } else if (k == "Hash") {
      if (hashes_++ != 0) return false;
      field_ = &line.hash;
    }
    return true;
  }
  bool complete() const { return names_ == 1 && hashes_ == 1 && texts_ == 2; }
  AddedLine line;

 private:
  // A scalar that is not text: at the top it is no object, as "Name" or "Hash" it is no text.
  bool value() override {
    if (depth_ == 0) return false;
    if (depth_ == 1 && field_ != nullptr) return false;
    return after_value();
  }
  bool after_value() {
    if (depth_ == 1 && field_ != nullptr) {
      ++texts_;
      field_ = nullptr;
    }
    return true;
  }
  int depth_ = 0;
  int names_ = 0;
  int hashes_ = 0;
  int texts_ = 0;
  std::string* field_ = nullptr;
};

// File arguments, read event by event: the byte values go straight into the
// file's buffer.
class IncomingReader final : public QuietSax {
 public:
  explicit IncomingReader(bool list) : list_(list), level_(list ? 2 : 1) {}

  bool null() override { return scalar("null"); }
  bool boolean(bool b) override { return scalar(b ? "boolean `true`" : "boolean `false`"); }
  bool number_integer(number_integer_t v) override { return scalar("integer `" + std::to_string(v) + "`"); }
  bool number_unsigned(number_unsigned_t v) override {
    if (where() == Pos::Byte && v <= 255) {
      file_.bytes.push_back(static_cast<char>(v));
      return true;
    }
    return scalar("integer `" + std::to_string(v) + "`");
  }
  bool number_float(number_float_t, const string_t& s) override {
    return scalar("floating point `" + s + "`");
  }
  bool string(string_t& s) override {
    if (where() == Pos::Name) {
      file_.name = std::move(s);
      return true;
    }
    return scalar("string");
  }
  bool start_object(std::size_t) override {
    switch (where()) {
      case Pos::Root:
        if (list_) return refuse(wrong("map"));
        [[fallthrough]];
      case Pos::Element:
        file_ = Incoming{};
        seen_name_ = seen_bytes_ = false;
        break;
      case Pos::Other:
        break;
      default:
        return refuse(wrong("map"));
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == level_ - 1) {
      if (!seen_name_) return refuse("missing field `name`");
      if (!seen_bytes_) return refuse("missing field `bytes`");
      files.push_back(std::move(file_));
    }
    return true;
  }
  bool start_array(std::size_t) override {
    switch (where()) {
      case Pos::Root:
        if (!list_) return refuse(wrong("sequence"));
        break;
      case Pos::Bytes:
        bytes_depth_ = depth_ + 1;
        break;
      case Pos::Other:
        break;
      default:
        return refuse(wrong("sequence"));
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    if (depth_ == bytes_depth_) bytes_depth_ = -1;
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ != level_) return true;
    if (k == "name") {
      if (seen_name_) return refuse("duplicate field `name`");
      seen_name_ = true;
      key_ = Key::Name;
    } else if (k == "bytes") {
      if (seen_bytes_) return refuse("duplicate field `bytes`");
      seen_bytes_ = true;
      key_ = Key::Bytes;
    } else {
      key_ = Key::Other;
    }
    return true;
  }

  std::vector<Incoming> files;

 private:
  enum class Key : std::uint8_t { Name, Bytes, Other };
  // Where the next value stands: the whole argument, a file of the list, a
  // file's name or byte list, one byte, or inside a member passed over.
  enum class Pos : std::uint8_t { Root, Element, Name, Bytes, Byte, Other };

  Pos where() const {
    if (depth_ == 0) return Pos::Root;
    if (list_ && depth_ == 1) return Pos::Element;
    if (depth_ == level_) return key_ == Key::Name ? Pos::Name : key_ == Key::Bytes ? Pos::Bytes : Pos::Other;
    if (depth_ == bytes_depth_) return Pos::Byte;
    return Pos::Other;
  }
  std::string wrong(const std::string& what) const {
    switch (where()) {
      case Pos::Root:
        return "invalid type: " + what +
               (list_ ? ", expected a sequence" : ", expected a file {name, bytes}");
      case Pos::Element:
        return "invalid type: " + what + ", expected a file {name, bytes}";
      case Pos::Name:
        return "invalid type: " + what + ", expected a string";
      case Pos::Bytes:
        return "invalid type: " + what + ", expected a sequence of u8";
      default:
        return "invalid value: " + what + ", expected u8";
    }
  }
  bool scalar(const std::string& what) {
    if (where() == Pos::Other) return true;
    return refuse(wrong(what));
  }
  bool refuse(std::string why) {
    error = std::move(why);
    return false;
  }

  bool list_;
  int level_;
  int depth_ = 0;
  int bytes_depth_ = -1;
  Key key_ = Key::Other;
  bool seen_name_ = false;
  bool seen_bytes_ = false;
  Incoming file_;
};

std::expected<std::vector<Incoming>, std::string> read_files(std::string_view json, bool list) {
  IncomingReader reader(list);
  bool done = false;
  try {
    done = Json::sax_parse(json, &reader);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!done) return std::unexpected(reader.error.empty() ? std::string("not a JSON value") : reader.error);
  return std::move(reader.files);
}

// Every byte of the name as %XX: the daemon decodes the file name, and a plain
// quote, backslash or line break can then never end the header early.
std::string encoded_filename(std::string_view name) {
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

std::string header_token(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '"' && c != '\\' && c != '\r' && c != '\n') out += c;
  return out;
}

// A boundary that no part holds.
std::string boundary_for(const Form& form) {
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
  if (last.empty()) return "file";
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
      if (errno == EINTR) continue;
      const std::string why = std::error_code(errno, std::generic_category()).message();
      ::close(fd);
      return std::unexpected(why);
    }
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
  if (!text::utf8_valid(s)) return false;
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    char32_t c = b0;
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

bool given(const std::optional<std::string>& v) {
  return v && !blank_text(*v);
}

// One "<prefix><lang>" key per language whose value is a text that is not blank.
void add_languages(Json& other, std::string_view prefix, const Json& texts) {
  if (!texts.is_object()) return;
  for (const auto& [lang, value] : texts.items()) {
    if (!value.is_string() || blank_text(value.get_ref<const std::string&>())) continue;
    other[std::string(prefix) + lang] = value;
  }
}

}  // namespace

rt::Task<Result<std::string>> post_multipart(Form form, std::string query, std::chrono::seconds limit) {
  const std::string boundary = boundary_for(form);
  std::size_t total = 64;
  for (const auto& part : form)
    total += part.content.size() + part.filename.size() * 3 + 256;
  std::string body;
  body.reserve(total);
  for (auto& part : form) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + header_token(part.name) +
            "\"; filename=\"" + encoded_filename(part.filename) + "\"\r\nContent-Type: " +
            (part.content_type.empty() ? std::string("application/octet-stream")
                                       : header_token(part.content_type)) +
            "\r\n\r\n";
    body += part.content;
    body += "\r\n";
    std::string().swap(part.content);  // one copy of each file at a time
  }
  body += "--" + boundary + "--\r\n";

  ipfs::Request request;
  request.target = "add?" + query;
  request.body = std::move(body);
  request.content_type = "multipart/form-data; boundary=" + boundary;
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
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    from = end + 1;
    if (text::is_blank(line)) continue;
    AddedReader reader;
    bool done = false;
    try {
      done = Json::sax_parse(line, &reader);
    } catch (const std::exception&) {
      done = false;
    }
    if (done && reader.complete()) out.push_back(std::move(reader.line));
  }
  return out;
}

rt::Task<Result<Json>> ipfs_add_file(Incoming file) {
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
  out["name"] = file.name;
  out["size"] = size;
  co_return out;
}

rt::Task<Result<Json>> ipfs_add_dropped(std::string path) {
  if (!dropbox::was_dropped(path)) co_return fail(std::string(kNotDropped));
  auto job = [path] { return read_whole(path); };
  auto bytes = co_await rt::blocking(std::move(job));
  if (!bytes) co_return fail(std::string(kReadFailed) + bytes.error());
  auto adding = ipfs_add_file(Incoming{file_name_of(path), std::move(*bytes)});
  co_return co_await std::move(adding);
}

std::expected<Incoming, std::string> read_incoming(std::string_view json) {
  auto files = read_files(json, false);
  if (!files) return std::unexpected(std::move(files.error()));
  if (files->size() != 1) return std::unexpected(std::string("expected one file {name, bytes}"));
  return std::move(files->front());
}

std::expected<std::vector<Incoming>, std::string> read_incoming_list(std::string_view json) {
  return read_files(json, true);
}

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
  if (!bytes->is_array())
    return std::unexpected("invalid type: " + lib::detail::describe(*bytes) + ", expected a sequence of u8");
  Incoming out;
  out.name = name->get<std::string>();
  out.bytes.reserve(bytes->size());
  for (const auto& b : *bytes) {
    const bool whole = b.is_number_integer();  // unsigned or signed, as the value was made
    if (!whole || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      return std::unexpected("invalid value: " + lib::detail::describe(b) + ", expected u8");
    out.bytes.push_back(static_cast<char>(b.get<std::int64_t>()));
  }
  return out;
}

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
  if (!admin.empty()) metadata["admin_data"] = std::move(admin);
  if (!other.empty()) metadata["other_data"] = std::move(other);

  Json frame = Json::object();
  frame["metadata"] = std::move(metadata);
  Json doc = Json::object();
  doc["rip0014"] = std::move(frame);
  return doc;
}

void register_metadata_commands(lib::Table& table) {
  table.sync("build_metadata",
             {"name", "description", "names", "descriptions", "website", "issuer", "keywords"},
             [](std::string name, std::string description, Json names, Json descriptions,
                std::optional<std::string> website, std::optional<std::string> issuer,
                std::optional<std::string> keywords) {
               return build_metadata(name, description, names, descriptions, website, issuer, keywords);
             });
}

}  // namespace upload
