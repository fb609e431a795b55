#include "backup/backup.h"

#include <cstdint>
#include <utility>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/text.h"
#include "host/app_dir_move.h"
#include "host/paths.h"

namespace backup {
namespace {

constexpr const char* kWalletName = "wallet.dat";
constexpr const char* kWalletWhy = "지갑 열쇠 — 이게 없으면 자산에 손도 못 댑니다";

struct Row {
  const char* name;
  const char* description;
};

constexpr Row kRows[] = {
    {"shop.json", "가게 이름·메뉴·사진·영업 정보 — 이 파일이 곧 가게입니다"},
    {"shopkey.json", "가게 간판 열쇠 — 잃으면 손님이 가게를 못 찾습니다. 남에게 보여주지 마세요"},
    {"tickets.json", "카운터에서 판 이용권 — 잃으면 손님이 산 표가 사라집니다"},
    {"bookings.json", "잡힌 예약 — 잃으면 손님은 오는데 가게가 모릅니다"},
    {"passes.json", "회원 명단 — 공개 장부는 회원번호만 알고 이름도 기간도 모릅니다"},
    {"create_history.json",
     "만든 기록 — 증명서 받는 사람 이름과 원본 지문은 공개 장부에 없고 여기에만 있습니다"},
    {"sessions.json", "수업 신청자와 대기자 — 잃으면 그날 문 앞에서 알게 됩니다"},
    {"orders.json", "손님이 적은 받을 주소"},
    {"fills.json", "이미 보낸 주문 — 없으면 복구한 뒤 같은 자산을 한 번 더 보냅니다"},
    {"sweep.json", "자동 송금 설정"},
};

constexpr Row kExcluded[] = {
    {"AI 열쇠", "복구 뒤 설정에서 다시 입력하세요."},
    {"브라우저·PWA 지갑과 파일", "해당 웹앱에서 별도로 내보내세요."},
    {"IPFS 파일창고 원본·공개 장부",
     "IPFS 파일창고 원본은 별도로 보관하고, 공개 장부는 노드에서 다시 동기화하세요."},
};

Json item(const std::string& name, const std::filesystem::path& path, const std::string& why) {
  // Links are followed; a folder of that name counts as present, with its own length.
  struct stat meta {};
  const bool exists = ::stat(path.c_str(), &meta) == 0;
  Json out = Json::object();
  out["name"] = name;
  out["path"] = text::utf8_lossy(path.string());
  out["exists"] = exists;
  out["size"] = exists ? static_cast<std::uint64_t>(meta.st_size) : std::uint64_t{0};
  out["why"] = why;
  return out;
}

Json record(const std::filesystem::path& path) {
  auto content = atomic_file::read(path);
  if (!content) return nullptr;
  Json parsed = Json::parse(*content, nullptr, false);
  if (parsed.is_discarded()) return nullptr;
  return rebase_dest(std::move(parsed));
}

}  // namespace

std::vector<ManifestEntry> manifest() {
  const auto folder = paths::app_dir();
  std::vector<ManifestEntry> rows;
  for (const Row& row : kRows)
    rows.push_back({row.name, folder / row.name, row.description});
  return rows;
}

Json rebase_dest(Json value) {
  if (!value.is_object() || !value.contains("dest") || !value["dest"].is_string()) return value;
  const auto& resolved = paths::resolved_default();
  value["dest"] =
      app_dir_move::rebase_path_str(value["dest"].get<std::string>(), resolved.legacy, resolved.folder);
  return value;
}

Json backup_survey() {
  Json items = Json::array();
  items.push_back(item(kWalletName, paths::vezav_dir() / kWalletName, kWalletWhy));
  for (const ManifestEntry& row : manifest())
    items.push_back(item(row.name, row.path, row.description));
  Json excluded = Json::array();
  for (const Row& row : kExcluded)
    excluded.push_back(Json{{"name", row.name}, {"why", row.description}});
  Json out = Json::object();
  out["items"] = std::move(items);
  out["excluded"] = std::move(excluded);
  out["last"] = record(paths::app_file("backup-last.json"));
  out["automatic"] = record(paths::app_file("backup-auto-status.json"));
  return out;
}

}  // namespace backup
