#include "lan/lan_store.h"

namespace lan_store {

std::string_view error_name(StoreError error) noexcept {
  switch (error) {
    case StoreError::Io: return "Io";
    case StoreError::Corrupt: return "Corrupt";
    case StoreError::Busy: return "Busy";
    case StoreError::NonceReplay: return "NonceReplay";
    case StoreError::Quota: return "Quota";
    case StoreError::Failed: return "Failed";
    case StoreError::ClockBehind: return "ClockBehind";
  }
  return "Io";
}

file_ops::Slot& LanStore::ops() {
  static file_ops::Slot slot;
  return slot;
}

LanStore::LanStore(LanStore&& other) noexcept = default;
LanStore& LanStore::operator=(LanStore&& other) noexcept = default;
LanStore::~LanStore() = default;

std::expected<LanStore, StoreError> LanStore::open(const std::filesystem::path&, std::int64_t) {
  return std::unexpected(StoreError::Io);
}
std::expected<void, StoreError> LanStore::use_nonce(std::string_view, std::string_view, std::int64_t, std::int64_t) {
  return std::unexpected(StoreError::Io);
}
bool LanStore::has_chunk(std::string_view) const { return false; }
std::vector<std::string> LanStore::conflicts(std::span<const Json>) const { return {}; }
std::expected<Appended, StoreError> LanStore::append_chunk(std::string_view, std::string_view, std::span<const Json>) {
  return std::unexpected(StoreError::Io);
}
MergeCounts LanStore::merge(std::span<const Json>) { return {}; }
std::expected<void, StoreError> LanStore::compact() { return std::unexpected(StoreError::Io); }
std::expected<void, StoreError> LanStore::recover(std::int64_t) { return std::unexpected(StoreError::Io); }
std::filesystem::path LanStore::log_dir() const { return path_.parent_path(); }

}  // namespace lan_store
