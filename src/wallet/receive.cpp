/*
 * Chooses or creates the address the owner is shown and saves its QR picture, asking the node to
 * confirm the address each time. A request first filters the node's list through unused_receive,
 * passes each candidate to checked and keeps the one with the highest index; failing that, it has
 * a new address made and checks that too. Saving checks the address again, settles the file name
 * with svg_path and only then writes. The functions ending in _with take the node call as a
 * parameter; the plain ones pass gateway().
 */
#include "wallet/receive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/server_files.h"
#include "wallet/whose.h"

namespace receive {

namespace {

constexpr std::size_t kMostCandidates = 20;

NodeCall gateway() {
  return
      [](std::string method, Json params) { return vezav::call_rpc(std::move(method), std::move(params)); };
}

Json answer(std::string address, bool reused) {
  Json out = Json::object();
  out["address"] = std::move(address);
  out["reused"] = reused;
  out["mine"] = true;
  return out;
}


}  // namespace

std::vector<std::string> unused_receive(const Json& reply) {
  std::vector<std::string> out;
  if (!reply.is_array()) return out;
  for (const auto& entry : reply) {
    if (!entry.is_object()) continue;
    // The account field is consulted only when label is absent; a label of the wrong type or value
    // drops the entry.
    const auto label = entry.contains("label") ? entry.find("label") : entry.find("account");
    if (label == entry.end() || !label->is_string() || *label != kLabel) continue;
    // A zero amount and an empty txids list are both required, and an entry lacking either field
    // counts as used.
    const auto amount = entry.find("amount");
    if (amount == entry.end() || !amount->is_number() || amount->get<double>() != 0) continue;
    const auto txids = entry.find("txids");
    if (txids == entry.end() || !txids->is_array() || !txids->empty()) continue;
    const auto address = entry.find("address");
    if (address == entry.end() || !address->is_string()) continue;
    std::string text(whose::trim_space(address->get<std::string>()));
    if (text.empty()) continue;
    out.push_back(std::move(text));
  }
  // Sorting puts duplicates side by side for unique and fixes which candidates survive the cut: of
  // 25 distinct addresses, the five last in byte order are never checked. The cut also bounds the
  // node calls made per request.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > kMostCandidates) out.resize(kMostCandidates);
  return out;
}

rt::Task<Result<std::optional<std::uint64_t>>> checked(std::string address, NodeCall node) {
  Json params = Json::array();
  params.push_back(address);
  auto reply = co_await node("validateaddress", std::move(params));
  if (!reply) co_return fail(reply.error());
  const auto verdict = whose::judge(*reply);
  // A change address belongs to the wallet too, but is refused here. Success may still carry no
  // index.
  if (verdict.state != "mine" || verdict.kind == std::optional<std::string>("change")) {
    co_return fail(std::string(kNotConfirmed));
  }
  co_return verdict.index;
}

rt::Task<Result<Json>> receive_with(bool fresh, NodeCall node) {
  if (!fresh) {
    Json params = Json::array();
    // Zero confirmations makes payments still outside a block count as received; true includes
    // addresses that received nothing, without which there would be no candidates.
    params.push_back(0);
    params.push_back(true);
    auto listed = co_await node("listreceivedbyaddress", std::move(params));
    if (!listed) co_return fail(listed.error());
    std::optional<std::string> kept;
    std::uint64_t kept_index = 0;
    for (const auto& candidate : unused_receive(*listed)) {
      auto index = co_await checked(candidate, node);
      // A candidate that fails its check, even through a node error, is passed over rather than
      // ending the request.
      if (!index) continue;
      // A missing index counts as 0, and a tie keeps the earlier address: indexes 3, none and 7
      // select the one with 7.
      const std::uint64_t at = index->value_or(0);
      if (!kept || at > kept_index) {
        kept = candidate;
        kept_index = at;
      }
    }
    if (kept) co_return answer(*kept, true);
  }
  Json params = Json::array();
  // The label is what lets a later unused_receive find this address again.
  params.push_back(std::string(kLabel));
  auto made = co_await node("getnewaddress", std::move(params));
  if (!made) co_return fail(made.error());
  std::string address;
  if (made->is_string()) address = std::string(whose::trim_space(made->get<std::string>()));
  if (address.empty()) co_return fail("주소를 만들지 못했습니다.");
  if (auto ok = co_await checked(address, node); !ok) co_return fail(ok.error());
  co_return answer(address, false);
}

rt::Task<Result<Json>> receive_address(bool fresh) {
  co_return co_await receive_with(fresh, gateway());
}

Result<std::string> svg_path(std::string_view chosen) {
  const std::string path(whose::trim_space(chosen));
  if (path.empty() || text::has_control(path)) return fail(std::string(kPickAgain));
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot starts no extension. So "qr.SVG" is kept as it is, "qr.png" becomes "qr.png.svg"
  // and ".svg" becomes ".svg.svg".
  if (dot != std::string::npos && dot != 0) {
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "svg") return path;
  }
  const std::string with = path + ".svg";
  std::error_code ec;
  // A dangling link is something at that name too.
  if (std::filesystem::symlink_status(with, ec).type() != std::filesystem::file_type::not_found) {
    return fail(std::string(kNameTaken));
  }
  return with;
}

rt::Task<Result<Json>> receive_qr_save_with(std::string address, std::string path, NodeCall node) {
  address = std::string(whose::trim_space(address));
  if (auto ok = co_await checked(address, node); !ok) co_return fail(ok.error());
  auto target = svg_path(path);
  if (!target) co_return fail(target.error());
  auto svg = server::qr_svg(address);
  if (!svg) co_return fail(svg.error());
  // A name we made by adding ".svg" was free a moment ago and must still be:
  // whatever appeared there since is not ours to overwrite. A name the owner
  // chose in the save dialog may be replaced, as the dialog asked. Neither
  // follows a link planted at the name.
  const bool name_added = *target != whose::trim_space(path);
  // Borrows target and svg from the coroutine frame, which must therefore outlive the write.
  auto write = [&target, &svg, name_added]() -> Result<void> {
    // O_EXCL makes the existence test and the creation one step. With O_TRUNC the old content is
    // gone once the open succeeds, so a later failure does not bring it back.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (name_added ? O_EXCL : O_TRUNC);
    const int fd = ::open(target->c_str(), flags, 0644);
    if (fd < 0) {
      if (name_added && errno == EEXIST) return fail(std::string(kNameTaken));
      return fail(std::string("저장하지 못했습니다: ") + std::strerror(errno));
    }
    auto& ops = file_ops::system();
    int r = file_ops::write_all(ops, fd, *svg);
    if (r == 0) r = ops.sync_file(fd);
    // Close runs even after a failed write or flush, but its own error is reported only if nothing
    // failed earlier.
    const int closed = ops.close(fd);
    if (r == 0) r = closed;
    if (r != 0) {
      if (name_added) ::unlink(target->c_str());  // ours alone, and unfinished
      return fail(std::string("저장하지 못했습니다: ") + std::strerror(-r));
    }
    return {};
  };
  auto written = co_await rt::blocking(std::move(write));
  if (!written) co_return fail(written.error());
  Json out = Json::object();
  out["path"] = text::utf8_lossy(*target);
  co_return out;
}

rt::Task<Result<Json>> receive_qr_save(std::string address, std::string path) {
  co_return co_await receive_qr_save_with(std::move(address), std::move(path), gateway());
}

void register_commands(lib::Table& table) {
  table.task("receive_address", {"fresh"},
             [](std::optional<bool> fresh) { return receive_address(fresh.value_or(false)); });
  table.task("receive_qr_save", {"address", "path"}, [](std::string address, std::string path) {
    return receive_qr_save(std::move(address), std::move(path));
  });
}

}  // namespace receive
