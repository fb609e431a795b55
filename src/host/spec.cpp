#include "host/spec.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/json.h"
#include "host/paths.h"
#include "host/platform.h"
#include "shell/lib.h"

namespace spec {
namespace {

constexpr double kGiB = 1073741824.0;
// More free space than this holds the whole chain with room to grow.
constexpr double kFullChainGb = 68.0;
// What a whole chain download needs, as the owner is told.
constexpr int kWholeChainGb = 34;
constexpr double kIpfsShare = 0.1;
constexpr double kIpfsMinGb = 5.0;
constexpr double kIpfsMaxGb = 50.0;
constexpr double kFewMemoryGb = 8.0;

// GCC 12 under optimisation takes a std::optional read after its own check
// for possibly unset: a false alarm in the standard library, silenced for this
// sizing advice alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// std::round takes halves away from zero.
std::string whole(double v) {
  return std::to_string(static_cast<long long>(std::round(v)));
}

}  // namespace

Json suggestion(unsigned cores, std::optional<std::uint64_t> memory_bytes, std::optional<std::uint64_t> free_bytes) {
  const std::optional<double> memory =
      memory_bytes ? std::optional<double>(static_cast<double>(*memory_bytes) / kGiB) : std::nullopt;
  const std::optional<double> free =
      free_bytes ? std::optional<double>(static_cast<double>(*free_bytes) / kGiB) : std::nullopt;
  const unsigned half = std::max(cores / 2, 1u);
  const bool full_chain = !free || *free > kFullChainGb;

  Json why = Json::array();
  if (free && *free <= kFullChainGb) {
    why.push_back("빈 공간이 " + whole(*free) + "GB 뿐입니다. 전부 받으면 " + std::to_string(kWholeChainGb) +
                  "GB 가 필요해서 도중에 꽉 찰 수 있습니다. 우선 가볍게 시작하고, 공간을 비우신 뒤에 바꾸셔도 "
                  "됩니다.");
  } else if (free) {
    why.push_back("빈 공간이 " + whole(*free) +
                  "GB 있어서, 공개 장부 전부를 이 컴퓨터에 두기로 했습니다. 그래야 남에게 묻지 않고 스스로 결제를 "
                  "확인합니다.");
  } else {
    why.push_back(
        "빈 공간을 읽지 못했습니다. 안전하게 전부 받는 쪽으로 두었습니다. 도중에 공간이 부족하면 알려 드립니다.");
  }
  if (cores != 0) {
    why.push_back("이 컴퓨터는 일꾼이 " + std::to_string(cores) + "명입니다. 그중 " + std::to_string(half) +
                  "명만 쓰고 나머지는 계산대에 남겨 둡니다. 주문 화면이 느려지면 손님이 기다리게 되니까요.");
  }
  if (memory && *memory < kFewMemoryGb) {
    why.push_back("메모리가 " + whole(*memory) +
                  "GB 라 넉넉하지 않습니다. 다른 프로그램을 함께 켜 두시면 느려질 수 있습니다.");
  }
  why.push_back(
      "채굴은 꺼 두었습니다. 전기를 많이 쓰고 컴퓨터가 느려져서, 장사하는 컴퓨터에는 권하지 않습니다. 나중에 고급 "
      "설정에서 켜실 수 있습니다.");

  Json seen = Json::object();
  seen["cores"] = cores != 0 ? Json(cores) : Json(nullptr);
  seen["memory_gb"] = memory ? Json(std::round(*memory * 10.0) / 10.0) : Json(nullptr);
  seen["free_gb"] = free ? Json(std::round(*free)) : Json(nullptr);

  Json suggest = Json::object();
  suggest["full_chain"] = full_chain;
  suggest["mining"] = false;
  suggest["miner_threads"] = cores != 0 ? Json(half) : Json(nullptr);
  suggest["ipfs_gb"] = free ? Json(std::round(std::clamp(*free * kIpfsShare, kIpfsMinGb, kIpfsMaxGb))) : Json(nullptr);

  Json out = Json::object();
  out["seen"] = std::move(seen);
  out["suggest"] = std::move(suggest);
  out["why"] = std::move(why);
  out["must_do"] = Json::array({"가게 이름", "메뉴 한 가지", "돈 받을 주소"});
  return out;
}
#pragma GCC diagnostic pop

Json suggest_setup() {
  std::error_code ec;
  auto folder = paths::vezav_dir();
  if (!std::filesystem::exists(folder, ec)) folder = paths::home();
  return suggestion(platform::processor_count().value_or(0), platform::memory_bytes(), platform::free_bytes(folder));
}

void register_commands(lib::Table& table) {
  table.sync("suggest_setup", {}, [] { return suggest_setup(); });
}

}  // namespace spec
