// The keys of locked products, and what opening one needs.
//
// A locked product ("sw-lock-v1") keeps its files on IPFS as 65 576-byte
// chunks: 65 536 bytes of the file sealed with XChaCha20-Poly1305 under the
// product's 32-byte content key (a 24-byte nonce and a 16-byte tag each, the
// last chunk shorter). The key id is 32 hex digits; a buyer's request names a
// 64-hex X25519 public key whose private half opens the key sent back. The
// pages seal and open; this module keeps the secrets and fetches the bytes.
//
// The key store is "product-keys.json" in the app folder (0600, written
// crash-safe: temporary, flush, rename, folder flush), changed only under
// "product-keys.json.lock" (a mutex for this process, an exclusive flock for
// every other):
//   {"format": "sw-product-keys", "version": 1,
//    "keys": {"<id>": {"secret": "<base64 of 32 bytes>", "asset": "<name>" | null}}}
// An id is lower-case hex, 32 digits (a content key's id) or 64 (an X25519
// public key). A secret once stored under an id is never replaced: putting
// or importing another one there is refused or counted as a conflict. The
// store's text and its secrets are wiped once used. A store holds at most
// kMaxKeys keys; a put or import past it is refused whole (kTooManyKeys).
//
// Commands:
// - `lock_secret_put` (sync) {id, secret, asset?} -> {id, new}: adds the pair;
//   the same pair again is a no-op (new false) that only fills in a missing asset.
// - `lock_secret_get` (sync) {id} -> {id, secret, asset}.
// - `lock_key_export` (sync, blocking pool) {path} -> {path, count}: the store
//   locked with this computer's backup key (lockbox), read back and compared,
//   then published at the absolute `path` (an older file there is kept as its
//   "-previous" copy); only at the path the window's save dialog just gave.
// - `lock_key_import` (sync, blocking pool) {path, mode, secret} ->
//   {added, same, conflicts}: mode "key" (the paper key) or "pass" (the backup
//   pass phrase) opens the file; entries missing here are added, equal ones
//   counted, and ids holding another secret are listed, never replaced.
// - `lock_cid_range` (task) {cid, offset, length} -> {data, offset, length,
//   eof}: `length` (1 to 4 MiB) bytes of an IPFS object from `offset`, read
//   from the local daemon with one byte more so the end is known; a range
//   starting at or past the end answers no data and eof.
// - `lock_tx_info` (task) {txid} -> {txid, confirmations, time, outputs
//   [{n, address, atoms, asset}], memo_hex, from}: the node's verbose
//   transaction, its data output's bytes and the addresses its inputs spent
//   from (those the node can still find), for a seller checking a "manual"
//   delivery request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace lockkeys {

inline constexpr std::string_view kStoreFile = "product-keys.json";
inline constexpr std::string_view kStoreLock = "product-keys.json.lock";
inline constexpr std::string_view kFormat = "sw-product-keys";

// One sealed chunk of a locked file, and the most one range read answers.
inline constexpr std::uint64_t kChunkBytes = 65'576;
inline constexpr std::uint64_t kMaxRange = 4ull << 20;
// The largest key file an import opens (its plain text).
inline constexpr std::uint64_t kMaxImport = 16ull << 20;
// The most keys one store holds: a shop with a key for each product it sold
// and each it bought stays far below it; a key file beyond it is not opened.
inline constexpr std::size_t kMaxKeys = 100'000;
// The most input transactions one look-up asks the node for.
inline constexpr std::size_t kMaxInputLookups = 50;

inline constexpr std::string_view kBadShape = "열쇠 모양이 맞지 않아요.";
inline constexpr std::string_view kOtherKey = "이 상품에는 이미 다른 열쇠가 있어요. 바꾸지 않았어요.";
inline constexpr std::string_view kNoKey =
    "이 상품의 열쇠가 이 컴퓨터에 없어요. 열쇠 파일을 가져오거나 판매자에게 다시 받아 주세요.";
inline constexpr std::string_view kNotKeyFile = "상품 열쇠 파일이 아니에요.";
inline constexpr std::string_view kBadRange = "읽을 범위가 올바르지 않아요.";
inline constexpr std::string_view kWriteFailed = "파일을 쓰지 못했습니다: ";
inline constexpr std::string_view kNotChosen = "저장 창에서 고른 곳이 아니에요. 다시 골라 주세요.";
inline constexpr std::string_view kBadMode = "여는 방법이 올바르지 않아요.";
inline constexpr std::string_view kStoreDamaged =
    "이 컴퓨터의 상품 열쇠 목록을 읽지 못해 바꾸지 않았어요. product-keys.json 파일을 확인해 주세요.";
inline constexpr std::string_view kTooManyKeys =
    "상품 열쇠는 한 컴퓨터에 100,000개까지 둘 수 있어요. 그보다 많아지게 되어 아무것도 바꾸지 않았어요.";
inline constexpr std::string_view kBadCid = "IPFS 주소가 올바르지 않아요.";
inline constexpr std::string_view kBadTxid = "거래 번호가 올바르지 않아요.";
inline constexpr std::string_view kNodeShape = "노드가 알 수 없는 모양으로 답했어요.";

Result<Json> secret_put(const std::string& id, const std::string& secret, const std::optional<std::string>& asset);
Result<Json> secret_get(const std::string& id);

// Block (Argon2id, file copies): the blocking pool.
Result<Json> key_export(const std::string& path);
Result<Json> key_import(const std::string& path, const std::string& mode, const std::string& secret);

// `offset` and `length` as the page sent them: whole numbers, checked here.
rt::Task<Result<Json>> cid_range(std::string cid, Json offset, Json length);

rt::Task<Result<Json>> tx_info(std::string txid);

// A node amount text of RVN ("1.50000000", "3") as whole atoms ("150000000");
// none for a negative, malformed or over-precise text. Exposed for tests.
std::optional<std::string> atoms_text(std::string_view rvn);

void register_commands(lib::Table& t);

}  // namespace lockkeys
