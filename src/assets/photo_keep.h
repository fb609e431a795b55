// Keeping a copy of a photo that lives on a public web server: downloaded
// under rules that keep the fetch from being turned against the shop's own
// network or this computer, then added and pinned on the local IPFS daemon.
//
// Only HTTPS on port 443 without credentials; every address the host name
// resolves to must be public unicast, and the connection goes only to those
// addresses, never through a proxy, and follows no redirect; resolving,
// connecting and the whole download are time-limited; at most 12,582,912
// bytes, counted while they arrive; the announced media type and the first
// bytes must both be those of a JPG, PNG, GIF, WebP or AVIF image.
//
// ipfs_keep_url() never fails as an operation: every outcome is one answer
// object, {"kept": true, "cid", "bytes"} or {"kept": false, "why"}.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/photo_url.h"
#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace upload {

inline constexpr std::string_view kPhotoResolveSlow = "사진 서버 주소 확인이 오래 걸립니다.";
inline constexpr std::string_view kPhotoResolveFailed = "사진 서버 주소를 확인하지 못했습니다.";
inline constexpr std::string_view kPhotoNotPublic =
    "로컬·사설 주소는 보관하지 않습니다. 공개 사진 서버의 HTTPS 주소를 사용해 주세요.";
inline constexpr std::string_view kPhotoClientFailed = "안전한 사진 연결을 준비하지 못했습니다.";
inline constexpr std::string_view kPhotoNoAnswer =
    "사진을 받지 못했습니다. 공개 HTTPS 직접 주소인지 확인해 주세요.";
inline constexpr std::string_view kPhotoStatus = "사진 서버가 거절했습니다. 원래 사진 주소를 확인해 주세요.";
inline constexpr std::string_view kPhotoType =
    "JPG·PNG·GIF·WebP·AVIF 사진만 보관합니다. 사진 파일의 직접 주소를 사용해 주세요.";
inline constexpr std::string_view kPhotoTooLarge = "사진이 12 MB를 넘습니다. 사진을 줄여 다시 올려 주세요.";
inline constexpr std::string_view kPhotoBodyFailed = "사진을 다 받지 못했습니다. 다시 시도해 주세요.";
inline constexpr std::string_view kPhotoNotImage =
    "사진 내용이 JPG·PNG·GIF·WebP·AVIF 형식과 다릅니다. 원래 사진 파일을 다시 올려 주세요.";
inline constexpr std::string_view kPhotoIpfsDown = "IPFS 파일창고가 꺼져 있습니다";
inline constexpr std::string_view kPhotoIpfsSilent = "IPFS 파일창고가 답을 안 했습니다";

inline constexpr std::uint64_t kPhotoMaxBytes = 12ULL * 1024 * 1024;
inline constexpr std::size_t kPhotoMaxAddresses = 32;

// One IPv4 or IPv6 address, in network byte order (IPv4 in the first four bytes).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static std::optional<IpAddress> parse(const std::string& text);  // dotted or IPv6 text
  std::string text() const;
};

// A resolved socket address.
struct Endpoint {
  IpAddress ip;
  std::uint16_t port = 443;
};

// Whether a photo may be fetched from this address: public unicast only (no
// private, loopback, link-local, shared, documentation, benchmarking,
// multicast or reserved range; IPv6 only inside 2000::/3 and outside the
// Teredo/ORCHID block 2001::/23, 2001:db8::/32 and 6to4; IPv4-mapped
// addresses judged as their IPv4 address).
bool public_photo_ip(const IpAddress& ip);

// How a download reaches the network. The resolver and the address judge are
// the only seams: tests send a public-looking name to a local server.
struct PhotoNet {
  // Resolves a host name for port 443 through the operating system; may block
  // (it runs on a waiting thread, and past resolve_limit its answer is not
  // waited for). Empty: the system resolver.
  std::function<std::optional<std::vector<Endpoint>>(const std::string& host)> resolve;
  // Empty: public_photo_ip().
  std::function<bool(const IpAddress&)> is_public;
  std::chrono::milliseconds resolve_limit{5'000};
  std::chrono::milliseconds connect_limit{5'000};
  std::chrono::milliseconds total_limit{30'000};
};

// The resolved list unchanged, or kPhotoNotPublic when it is empty, longer
// than 32, or holds any address the judge refuses.
Result<std::vector<Endpoint>> photo_addresses(std::vector<Endpoint> list,
                                              const std::function<bool(const IpAddress&)>& is_public);

// Whether the bytes start with a JPG, PNG, GIF, WebP or AVIF signature.
bool photo_magic(std::string_view bytes);

// Whether a "content-type" value names one of the five accepted image types
// (before any ";", trimmed, case-sensitive).
bool photo_media_type(std::string_view value);

// Downloads the photo: its bytes, or the reason it was not taken.
rt::Task<Result<std::string>> download_photo(std::string text, PhotoNet net = {});

// Any body of a 2xx answer from an https address under the same rules (the
// address form, the resolved-address check, no proxy, no redirect, the time
// limits), with extra request header lines ("name: value") and at most
// max_bytes counted while they arrive; or the reason it was not taken, in the
// photo sentences above.
rt::Task<Result<std::string>> download_public(std::string text, std::vector<std::string> headers,
                                              std::uint64_t max_bytes, PhotoNet net = {});

// Downloads, adds and pins the photo: the answer object, never an error.
rt::Task<Json> ipfs_keep_url(std::string text, PhotoNet net = {});

// Registers `ipfs_keep_url`.
void register_photo_commands(lib::Table& table);

}  // namespace upload
