#include "pairing/desk_files.h"

#include <nlohmann/json.hpp>

namespace pairing::desk {

std::string_view status_text(Status) noexcept { return {}; }
std::optional<Status> status_from(std::string_view) noexcept { return std::nullopt; }
bool is_final(Status) noexcept { return false; }
std::optional<proto::Decision> decision_from(std::string_view) noexcept { return std::nullopt; }
Json peer_value(const host::Peer&) { return Json::object(); }
std::string peers_text(const host::PeerBook&) { return {}; }
Json request_value(const PhoneRequest&) { return Json::object(); }
std::string requests_text(const std::vector<PhoneRequest>&) { return {}; }
std::string settings_text(const Settings&) { return {}; }
std::optional<host::PeerBook> parse_peers(std::string_view) { return std::nullopt; }
std::optional<std::vector<PhoneRequest>> parse_requests(std::string_view) { return std::nullopt; }
std::optional<Settings> parse_settings(std::string_view) { return std::nullopt; }
Result<void> write_private(const std::filesystem::path&, std::string_view) { return fail(std::string(kWriteFailed)); }
Result<void> save_peers(const std::filesystem::path&, const host::PeerBook&) { return fail(std::string(kWriteFailed)); }
Result<void> save_requests(const std::filesystem::path&, const std::vector<PhoneRequest>&) {
  return fail(std::string(kWriteFailed));
}
Result<void> save_settings(const std::filesystem::path&, const Settings&) { return fail(std::string(kWriteFailed)); }
Result<void> make_folder(const std::filesystem::path&) { return fail(std::string(kFolderFailed)); }
Loaded load_files(const std::filesystem::path&, std::int64_t) { return {}; }
std::vector<std::string> damage_reports(const std::filesystem::path&) { return {}; }
std::optional<std::string> payment_hold(const std::filesystem::path&, std::int64_t) {
  return std::string(kPaymentsHeld);
}
bool counts_today(const PhoneRequest&, std::int64_t) noexcept { return false; }
std::uint64_t spent_sats(const std::vector<PhoneRequest>&, std::string_view, std::int64_t) { return 0; }
void trim_requests(std::vector<PhoneRequest>&, std::int64_t) {}
Json fit_list(Json value, std::string_view) { return value; }

}  // namespace pairing::desk
