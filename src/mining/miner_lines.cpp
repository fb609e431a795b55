#include "mining/miner_lines.h"

#include <string>

#include "common/https.h"
#include "common/json.h"
#include "common/text.h"

namespace mining {
namespace {

Json row(std::string_view a_key, std::string_view a, std::string_view b_key, std::string_view b) {
  Json out = Json::object();
  out[std::string(a_key)] = std::string(a);
  out[std::string(b_key)] = std::string(b);
  return out;
}

}  // namespace

std::string worker_label(std::string_view worker) {
  std::string label(text::trim_white_space(worker));
  if (label.empty()) return "shop";
  for (char& c : label) {
    if (c == ' ') c = '_';
  }
  return label;
}

Json miner_command(const std::string& pool, const std::string& address, const std::string& worker,
                   std::uint32_t power) {
  const std::string user = address + "." + worker_label(worker);
  const std::uint32_t p = power_level(power);
  std::string trex_pl, nb_pl, g_pl;
  if (power < 100) {
    const std::string level = std::to_string(p);
    trex_pl = " --pl " + level;
    nb_pl = " --power-limit " + level;
    g_pl = " --pl " + level;
  }
  Json out = Json::object();
  out["trex"] = "t-rex -a kawpow -o stratum+tcp://" + pool + " -u " + user + " -p x" + trex_pl;
  out["nbminer"] = "nbminer -a kawpow -o stratum+tcp://" + pool + " -u " + user + nb_pl;
  out["gminer"] = "miner --algo kawpow --server " + pool + " --user " + user + g_pl;
  out["note"] = "풀 주소와 포트는 쓰시는 풀의 안내를 따르세요. 주소 부분만 여기서 가져가시면 됩니다.";
  out["power"] = p;
  return out;
}

Json known_pools() {
  Json out = Json::array();
  // The hosts are build settings, and the environment may point them elsewhere at run time.
  auto url = [](const char* setting, std::string_view built, std::string_view port) {
    return https::setting(setting, built) + std::string(port);
  };
  out.push_back(
      row("name", "2Miners", "url", url("SABLEWICK_POOL_2MINERS", SABLEWICK_POOL_2MINERS, ":6060")));
  out.push_back(row("name", "WoolyPooly", "url",
                    url("SABLEWICK_POOL_WOOLYPOOLY", SABLEWICK_POOL_WOOLYPOOLY, ":55555")));
  out.push_back(
      row("name", "HeroMiners", "url", url("SABLEWICK_POOL_HEROMINERS", SABLEWICK_POOL_HEROMINERS, ":1145")));
  out.push_back(
      row("name", "Nanopool", "url", url("SABLEWICK_POOL_NANOPOOL", SABLEWICK_POOL_NANOPOOL, ":12433")));
  return out;
}

Json mac_miners() {
  Json out = Json::array();
  auto add = [&](std::string_view name, std::string_view what, std::string_view url) {
    Json r = Json::object();
    r["name"] = std::string(name);
    r["what"] = std::string(what);
    r["url"] = std::string(url);
    out.push_back(std::move(r));
  };
  add("Thinminerpro", "Swift + Metal. 애플 실리콘 전용으로 새로 썼습니다.", SABLEWICK_MAC_MINER_THINMINERPRO);
  add("MacMiner", "v0.4.0부터 KAWPOW. M1 Max에서 25W 정도 씁니다.", SABLEWICK_MAC_MINER_MACMINER);
  add("kawpowminer", "공식 구현. macOS 실행 파일이 있습니다.", SABLEWICK_MAC_MINER_KAWPOWMINER);
  return out;
}

void register_line_commands(lib::Table& table) {
  table.sync("miner_command", {"pool", "address", "worker", "power"},
             [](std::string pool, std::string address, std::string worker, std::uint32_t power) {
               return miner_command(pool, address, worker, power);
             });
  table.sync("known_pools", {}, [] { return known_pools(); });
  table.sync("mac_miners", {}, [] { return mac_miners(); });
}

}  // namespace mining
