// Photo posts in the talk rooms: the photo is added to and pinned on this
// computer's IPFS node, then a post pointing at it through a public gateway is
// signed with the talk key and sent like a text post.
//
// Every check that needs no network (caption, photo source, size, kind) comes
// first. Once added, the photo stays pinned whatever fails after.
//
// The public gateway is SABLEWICK_PUBLIC_IPFS_URL (a build setting, which the
// environment overrides at run time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace talk {

inline constexpr std::size_t kPhotoMax = 8 * 1024 * 1024;  // bytes; exactly this many pass
inline constexpr std::size_t kCaptionMax = 2000;           // characters after trimming

// The refusals of the photo post.
inline constexpr std::string_view kNoPhoto = "보낼 사진이 없습니다.";
inline constexpr std::string_view kPhotoNotDropped =
    "이 파일은 창에 떨어뜨린 것이 아닙니다. 사진을 창에 끌어다 놓거나 「사진 고르기」로 골라 주세요.";
inline constexpr std::string_view kPhotoUnreadable = "사진을 읽지 못했습니다: ";
inline constexpr std::string_view kPhotoEmpty = "빈 파일입니다. 사진을 다시 골라 주세요.";
inline constexpr std::string_view kPhotoNotPhoto =
    "사진 파일이 아닙니다. 이름은 사진인데 안은 다른 파일이라 보내지 않았습니다.";
inline constexpr std::string_view kPhotoIpfsOff =
    "사진을 둘 IPFS 파일창고가 꺼져 있습니다. 「켜기」를 눌러 IPFS 파일창고를 켠 다음 다시 보내 주세요. 글은 "
    "지금도 보낼 수 있습니다.";
inline constexpr std::string_view kPhotoNoCid = "IPFS 파일창고가 사진 주소를 안 돌려줬습니다.";

// The notes of a sent photo: nobody outside can fetch it yet, or this
// computer alone holds it.
inline constexpr std::string_view kSayNoPeers =
    "사진을 올렸습니다. 다만 지금 이 컴퓨터가 IPFS 파일창고 그물에 아무와도 이어져 있지 않아, 밖에 계신 분은 "
    "이 "
    "사진을 못 받습니다. 잠시 뒤 다시 확인해 주세요.";
inline constexpr std::string_view kSayHeldHere =
    "사진은 지금 이 컴퓨터가 들고 있습니다. 다른 곳에 사본이 생기기 전까지는, 이 컴퓨터를 끄면 상대가 사진을 "
    "못 "
    "볼 수 있습니다.";

// The refusal of a photo of `size` bytes, over kPhotoMax.
std::string photo_too_large_text(std::uint64_t size);

// The photo's MIME type, decided by its first bytes once its name carries a
// photo extension; or the refusal. Pure.
Result<std::string> photo_kind(std::string_view name, std::string_view bytes);

// The file name handed to IPFS: controls, slashes, backslashes and double
// quotes made "_", trimmed, at most 80 characters, "photo" when nothing is
// left. Pure.
std::string safe_name(std::string_view name);

// The public gateway's base address, without a trailing slash.
std::string public_gateway();

// Posts a photo: a `path` dropped on the main window (then `name` and `bytes`
// are ignored), or `bytes` named `name` ("photo" when none), with an optional
// caption. Answers {event, sent, cid, mime, size, sha256, local_url, url,
// peers, say}.
rt::Task<Result<Json>> talk_photo_post(std::optional<std::string> path, std::optional<std::string> name,
                                       std::optional<std::vector<std::uint8_t>> bytes,
                                       std::optional<std::string> text, std::optional<std::string> room,
                                       std::optional<std::string> reply_to,
                                       std::optional<std::string> reply_pub);

// Registers `talk_photo_post`.
void register_photo_commands(lib::Table& table);

}  // namespace talk
