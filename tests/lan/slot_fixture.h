// A "lan" folder for the slot's tests: the switch, the store identity, a key
// record under a signed list, the list file, all from the documents fixture's
// store key, and a slot armed from it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "doc_fixture.h"
#include "lan/lan_cert.h"
#include "lan/lan_keys.h"
#include "lan/lan_mount.h"
#include "lan/lan_seal.h"
#include "support/testing.h"

namespace slot_fixture {

namespace fs = std::filesystem;
using lan_doc_fixture::kNow;
using lan_doc_fixture::Key;

inline void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline lan_seal::DataKey data_key(std::uint8_t fill, std::uint64_t version) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return lan_seal::DataKey(bytes, version);
}

// A record of this key version made under `list`, with a sealed session for
// each certificate given.
inline lan_keys::LanKeyRecord record(std::uint64_t version, const Json& list, const std::vector<Json>& certs = {},
                                     std::uint8_t fill = 0x33, const Key& store = lan_doc_fixture::store_key()) {
  lan_keys::LanKeyRecord r;
  r.data_key = data_key(fill, version);
  r.revocation_seq = list["seq"].get<std::uint64_t>();
  for (const auto& id : list["revoked"])
    r.revoked_at_rotation.push_back(id.get<std::string>());
  r.revocations = list;
  for (const Json& cert : certs) {
    auto sealed = lan_keys::seal_data_key_os(r.data_key, cert, store.pub, store.signer());
    if (!sealed) throw std::runtime_error("fixture sealing failed");
    lan_keys::SessionEntry entry;
    entry.device_id = cert["deviceId"].get<std::string>();
    entry.cert_sig = cert["sig"].get<std::string>();
    entry.envelope = sealed->envelope;
    entry.key = sealed->session_key;
    r.sessions.emplace(lan_cert::device_cert_id(cert["storeId"].get<std::string>(), cert["serial"].get<std::uint64_t>()),
                       std::move(entry));
  }
  return r;
}

// One "lan" folder in a fresh temporary folder.
class Folder {
 public:
  Folder() : dir_(tmp_ / "lan") { fs::create_directories(dir_); }

  const fs::path& dir() const { return dir_; }
  fs::path file(std::string_view name) const { return dir_ / std::string(name); }
  lan_mount::FileLanKeys keys() const { return lan_mount::FileLanKeys(dir_); }

  void switch_on() const { write_text(file(lan_mount::kSettingsFile), R"({"lanSync": true})"); }
  void store(const std::string& id = lan_doc_fixture::store_id(),
             const std::string& key = lan_doc_fixture::store_key().pub) const {
    if (!keys().save_store_identity({id, key})) throw std::runtime_error("fixture store.json");
  }
  void keys_file(const lan_keys::LanKeyRecord& r) const {
    if (!keys().save_key_record(r.to_json())) throw std::runtime_error("fixture keys.json");
  }
  void list_file(const Json& list) const {
    if (!keys().save_revocation_list(list)) throw std::runtime_error("fixture revocation.json");
  }

  // Switched on, with the store, a first list (seq 1) and a key record made under it.
  Json ready(std::uint64_t version = 1) const {
    switch_on();
    store();
    const Json list = lan_doc_fixture::signed_list(1, {}, kNow);
    keys_file(record(version, list));
    return list;
  }

 private:
  testing_support::TempDir tmp_;
  fs::path dir_;
};

}  // namespace slot_fixture
