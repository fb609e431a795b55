#include "pairing/proto.h"

#include "common/secret.h"

namespace pairing::proto {

Key32::Key32(std::span<const std::uint8_t, 32> from) noexcept { std::copy(from.begin(), from.end(), bytes.begin()); }
Key32::~Key32() { secret::wipe(bytes.data(), bytes.size()); }
DeviceKeys::~DeviceKeys() { secret::wipe(&sign_pair, sizeof sign_pair); }
Sealed::~Sealed() { secret::wipe(plaintext); }
Opened::~Opened() { secret::wipe(message); }

bool lower_hex(std::string_view, std::size_t) noexcept { return false; }
Res<DeviceKeys> DeviceKeys::generate() { return std::unexpected(err::random_failed); }
Res<DeviceKeys> DeviceKeys::from_secrets(std::span<const std::uint8_t, 32>, std::span<const std::uint8_t, 32>) {
  return std::unexpected(err::bad_device_key);
}
std::string DeviceKeys::encode_local() const { return {}; }
Res<DeviceKeys> DeviceKeys::decode_local(std::string_view) { return std::unexpected(err::bad_device_key); }
Res<std::vector<std::uint8_t>> unhex(std::size_t, std::string_view, PairingError on_error) {
  return std::unexpected(on_error);
}
std::array<std::uint8_t, 32> sha256(std::initializer_list<ByteView>) { return {}; }
std::optional<std::int64_t> safe_int(const Json&) { return std::nullopt; }
Res<Key32> derive_shared(std::span<const std::uint8_t, 32>, std::string_view) {
  return std::unexpected(err::bad_peer_key);
}
Room hello_room(std::span<const std::uint8_t, 16>) { return {}; }
Res<std::string> build_pair_qr(std::string_view, std::string_view, std::string_view, std::string_view,
                               const std::vector<std::string>&, std::int64_t, const std::optional<std::string>&) {
  return std::unexpected(err::qr_invalid);
}
bool is_valid_name(std::string_view) { return false; }
bool valid_port(std::string_view) { return false; }
bool relay_path(std::string_view) { return false; }
bool is_lan_relay_url(std::string_view) { return false; }
bool is_remote_relay_url(std::string_view) { return false; }
bool valid_relay_list(const std::vector<std::string>&) { return false; }
bool valid_relay_value(const Json&) { return false; }
Res<Hello> parse_hello(const Json&) { return std::unexpected(err::bad_hello); }
Res<std::string> fingerprint(std::string_view, std::string_view) { return std::unexpected(err::bad_hex); }
Res<Json> build_accept(const Perms&, std::string_view, const std::optional<std::string>&,
                       const std::vector<std::string>&, std::int64_t, std::int64_t) {
  return std::unexpected(err::bad_accept);
}
Res<Json> build_reject(const std::optional<std::string>&, const std::optional<std::string>&) {
  return std::unexpected(err::bad_reject);
}
Json ChatEvent::to_json() const { return Json::object(); }
std::string_view ChatEvent::room() const noexcept { return {}; }
Res<Channel> derive_channel_desktop(std::span<const std::uint8_t, 32>, std::span<const std::uint8_t, 16>,
                                    std::string_view, std::string_view, std::string_view, std::string_view) {
  return std::unexpected(err::bad_peer_key);
}
std::string aad(std::string_view, std::string_view, std::int64_t) { return {}; }
std::optional<std::array<std::uint8_t, 32>> hash_event(std::string_view, std::int64_t,
                                                       const std::vector<std::vector<std::string>>&,
                                                       std::string_view) {
  return std::nullopt;
}
Res<Sealed> seal_message(const Room&, const DeviceKeys&, const Json&, std::int64_t, const SealOptions&) {
  return std::unexpected(err::seal_failed);
}
Res<Opened> open_message(const Room&, const Json&) { return std::unexpected(err::open_failed); }
Res<ChatEvent> verify_chat_event(const Json&) { return std::unexpected(err::bad_event); }
Res<void> assert_no_secret_fields(const Json&, int) { return std::unexpected(err::message_too_deep); }
Res<Json> build_channel_message(std::string_view, std::string_view, std::int64_t, std::int64_t, const Json&) {
  return std::unexpected(err::bad_message);
}
Res<Json> parse_channel_message(const Json&, Direction) { return std::unexpected(err::bad_message); }
Json Perms::to_value() const { return Json::object(); }
bool valid_body(std::string_view, const Json&) { return false; }
bool is_perms(const Json&) { return false; }
std::string_view decision_text(Decision) noexcept { return {}; }
Res<Decision> authorize(const Json&, std::string_view, const Json&, double) {
  return std::unexpected(err::not_permitted);
}
std::optional<std::uint64_t> rvn_to_sats(double) { return std::nullopt; }

}  // namespace pairing::proto
