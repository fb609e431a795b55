/*
 * Draws text as a QR picture in SVG, reads the clock in Unix seconds and replaces a private file
 * as one step. The three share no state; only the drawing is also offered as a desktop command.
 * The writer keeps a fixed order of temporary file, flush, rename and folder flush, and the role
 * tokens are saved through it. Failures come back as values.
 */
#include "server/server_files.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qrencode.h>

#include "common/atomic_file.h"
#include "shell/lib.h"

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
  // A name ending in a bare dot has the extension ".", of length one, and takes the second branch:
  // "a." becomes "a.tmp.tmp".
  if (ext.size() > 1) {
    temp.replace_extension(ext + ".tmp");
  } else {
    temp.replace_extension(".tmp.tmp");
  }
  return temp;
}

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  // libqrencode wants a NUL-terminated string; a NUL inside the text would cut it short.
  if (text.find('\0') != std::string_view::npos) return fail(std::string(kQrFailed) + "Invalid argument");
  const std::string input(text);
  // Cleared so that a null result is not explained by an errno left over from some earlier call;
  // if it stays 0, EINVAL stands in.
  errno = 0;
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) {
    const int err = errno == 0 ? EINVAL : errno;
    return fail(std::string(kQrFailed) + std::strerror(err));
  }
  const int modules = code->width;
  const int side = modules + 2 * kQuiet;
  // Rounds up, so the picture never falls below the minimum: 21 modules give side 29, unit (220 +
  // 28) / 29 = 8 and size 232, where unit 7 would give only 203.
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
      // Only the lowest bit of a libqrencode module byte says dark or light; the higher bits
      // describe the module's role.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      svg += "M" + num((x + kQuiet) * unit) + " " + num((y + kQuiet) * unit) + "h" + num(unit) + "v" +
             num(unit) + "h-" + num(unit) + "z";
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
    // Taken before close, which may set errno itself and hide the real reason.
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
    // A write may take only part of the bytes: after 60 of 100, the next round starts at byte 60
    // with 40 left.
    done += static_cast<std::size_t>(n);
  }
  // The contents must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file with missing data.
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

void register_commands(lib::Table& table) {
  table.sync("qr_svg", {"text"}, [](std::string text) -> Result<Json> {
    auto svg = qr_svg(text);
    if (!svg) return fail(std::move(svg.error()));
    return Json(std::move(*svg));
  });
}

}  // namespace server
