#include "wallet/server_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qrencode.h>

#include "common/atomic_file.h"
#include "common/proc.h"
#include "common/text.h"
#include "shell/lib.h"

#ifndef SABLEWICK_ROUTE_PROBE_ADDR
#define SABLEWICK_ROUTE_PROBE_ADDR "8.8.8.8"
#endif

namespace server {

namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

constexpr int kQuiet = 4;
constexpr int kMinWidth = 220;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::filesystem::path temp_name(const std::filesystem::path& target) {
  auto temp = target;
  const auto ext = target.extension().string();
  if (ext.size() > 1) {
    temp.replace_extension(ext + ".tmp");
  } else {
    temp.replace_extension(".tmp.tmp");
  }
  return temp;
}

class ProbeSocket {
 public:
  explicit ProbeSocket(int fd) : fd_(fd) {}
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  ~ProbeSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whether the second dotted piece of "172.x...." reads as a number from 16 to 31.
bool in_172_private(std::string_view word) {
  if (!word.starts_with("172.")) return false;
  word.remove_prefix(4);
  const auto piece = word.substr(0, std::min(word.find('.'), word.size()));
  if (piece.empty() || piece.size() > 3) return false;
  unsigned value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 16 && value <= 31;
}

bool private_word(std::string_view word) {
  return word.starts_with("192.168.") || word.starts_with("10.") || in_172_private(word);
}

// The first white-space-separated word of `s`.
std::string_view first_tool_word(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size() && text::is_space(s[start]))
    ++start;
  std::size_t end = start;
  while (end < s.size() && !text::is_space(s[end]))
    ++end;
  return s.substr(start, end - start);
}

std::vector<std::string_view> tool_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto nl = output.find('\n');
    auto line = output.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  return lines;
}

// The address offered by the Wi-Fi or first Ethernet interface, as macOS
// names them ("en0") and Linux names Wi-Fi ("wl..."): the shop's phones reach
// the computer through it rather than through a bridge or a VPN.
std::optional<std::string> preferred_address(const std::vector<std::string_view>& lines) {
  bool preferred = false;
  for (const auto line : lines) {
    if (!line.empty() && !text::is_space(line.front()) && line.find(':') != std::string_view::npos) {
      const auto name = text::trim(line.substr(0, line.find(':')));
      preferred = name == "en0" || name.starts_with("wl");
      continue;
    }
    if (!preferred) continue;
    const auto trimmed = text::trim(line);
    if (!trimmed.starts_with("inet ")) continue;
    const auto word = first_tool_word(trimmed.substr(5));
    if (word.starts_with("192.168.") || word.starts_with("10.") || word.starts_with("172.")) {
      return std::string(word);
    }
  }
  return std::nullopt;
}

void lead_with(std::vector<std::string>& list, const std::string& address) {
  const auto at = std::ranges::find(list, address);
  if (at != list.end()) std::iter_swap(list.begin(), at);
}

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  // libqrencode wants a NUL-terminated string; a NUL inside the text would cut it short.
  if (text.find('\0') != std::string_view::npos) return fail(std::string(kQrFailed) + "Invalid argument");
  const std::string input(text);
  errno = 0;
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) {
    const int err = errno == 0 ? EINVAL : errno;
    return fail(std::string(kQrFailed) + std::strerror(err));
  }
  const int modules = code->width;
  const int side = modules + 2 * kQuiet;
  const int unit = std::max(1, (kMinWidth + side - 1) / side);
  const int size = side * unit;
  std::string svg;
  svg.reserve(static_cast<std::size_t>(modules) * modules * 8 + 256);
  const auto num = [](int v) { return std::to_string(v); };
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(size) + "\" height=\"" +
         num(size) + "\" viewBox=\"0 0 " + num(size) + " " + num(size) +
         "\" shape-rendering=\"crispEdges\">\n";
  svg +=
      "<rect x=\"0\" y=\"0\" width=\"" + num(size) + "\" height=\"" + num(size) + "\" fill=\"#ffffff\"/>\n";
  svg += "<path fill=\"#111111\" d=\"";
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if ((code->data[y * modules + x] & 1) == 0) continue;
      svg += 'M';
      svg += num((x + kQuiet) * unit);
      svg += ' ';
      svg += num((y + kQuiet) * unit);
      svg += 'h';
      svg += num(unit);
      svg += 'v';
      svg += num(unit);
      svg += "h-";
      svg += num(unit);
      svg += 'z';
    }
  }
  svg += "\"/>\n</svg>\n";
  return svg;
}

std::uint64_t now_unix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::expected<void, std::error_code> atomic_write_0600(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = atomic_file::make_dirs(parent); !made) return made;
  }
  const auto temp = temp_name(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  // An older temporary keeps its own mode through O_CREAT; make it private again.
  if (::fchmod(fd, 0600) != 0) {
    const auto e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto e = last_error();
      ::close(fd);
      return std::unexpected(e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const auto e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  if (::close(fd) != 0) return std::unexpected(last_error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  if (!parent.empty()) {
    if (auto synced = atomic_file::sync_dir(parent); !synced) return std::unexpected(synced.error());
  }
  return {};
}

std::expected<void, std::error_code> atomic_write_0600(file_ops::Ops& ops, const std::filesystem::path& path,
                                                       std::string_view bytes) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = atomic_file::make_dirs(parent); !made) return made;
  }
  auto replaced = file_ops::replace(ops, path, temp_name(path), bytes, 0600, file_ops::Create::truncate);
  if (!replaced) return std::unexpected(std::error_code(replaced.error().error, std::system_category()));
  return {};
}

std::string route_probe_address() {
  const char* set = std::getenv("SABLEWICK_ROUTE_PROBE_ADDR");
  return set != nullptr ? std::string(set) : std::string(SABLEWICK_ROUTE_PROBE_ADDR);
}

std::optional<std::string> local_ip() {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  if (::inet_pton(AF_INET, route_probe_address().c_str(), &target.sin_addr) != 1) return std::nullopt;
  const ProbeSocket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
    return std::nullopt;
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&mine), &length) != 0) return std::nullopt;
  char buffer[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &mine.sin_addr, buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::vector<std::string> local_ips_from(std::string_view tool_output,
                                        const std::optional<std::string>& probe) {
  const std::string output = text::utf8_lossy(tool_output);
  const auto lines = tool_lines(output);
  std::vector<std::string> list;
  for (const auto line : lines) {
    const auto trimmed = text::trim(line);
    std::string_view rest;
    if (trimmed.starts_with("inet addr:")) {
      rest = trimmed.substr(10);
    } else if (trimmed.starts_with("inet ")) {
      rest = trimmed.substr(5);
    } else {
      continue;
    }
    auto word = first_tool_word(rest);
    word = word.substr(0, std::min(word.find('/'), word.size()));
    if (!private_word(word)) continue;
    if (std::ranges::find(list, word) == list.end()) list.emplace_back(word);
  }
  if (const auto preferred = preferred_address(lines)) {
    lead_with(list, *preferred);
  } else if (probe) {
    lead_with(list, *probe);
  }
  if (list.empty() && probe) list.push_back(*probe);
  return list;
}

std::vector<std::string> all_local_ips() {
  auto listed = proc::run({"/sbin/ifconfig"});
  if (!listed) listed = proc::run({"ip", "addr"});
  const auto probe = local_ip();
  if (!listed) {
    if (probe) return {*probe};
    return {};
  }
  return local_ips_from(listed->out, probe);
}

std::string now_ip() {
  auto list = all_local_ips();
  if (list.empty()) return "127.0.0.1";
  return std::move(list.front());
}

void register_commands(lib::Table& table) {
  table.sync_blocking("all_local_ips", {}, []() -> Result<Json> {
    Json list = Json::array();
    for (auto& address : all_local_ips())
      list.push_back(std::move(address));
    return list;
  });
  table.sync_blocking("now_ip", {}, []() -> Result<Json> { return Json(now_ip()); });
  table.sync("qr_svg", {"text"}, [](std::string text) -> Result<Json> {
    auto svg = qr_svg(text);
    if (!svg) return fail(std::move(svg.error()));
    return Json(std::move(*svg));
  });
}

}  // namespace server
