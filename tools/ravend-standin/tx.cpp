/*
 * Converts transactions to and from their wire bytes, and builds, recognizes and describes output
 * scripts, with or without an asset payload. Writing goes through the put_ helpers, and reading
 * through Reader, whose failure flag stays set so that callers can read several fields and check
 * once. The asset_ builders put a payload behind a key-hash script, and read_script takes the same
 * layout apart, so the two sides must change together. script_type builds on read_script and
 * is_null_data. The functions keep no state between calls.
 */
#include "tx.h"

#include <algorithm>

#include "amount.h"
#include "common/hex.h"

namespace tx {
namespace {

constexpr std::uint8_t kOpDup = 0x76;
constexpr std::uint8_t kOpHash160 = 0xa9;
constexpr std::uint8_t kOpEqual = 0x87;
constexpr std::uint8_t kOpEqualVerify = 0x88;
constexpr std::uint8_t kOpCheckSig = 0xac;
constexpr std::uint8_t kOpDrop = 0x75;
// Ravencoin's marker that an asset payload follows a standard script.
constexpr std::uint8_t kOpAsset = 0xc0;
// Serves both as an opcode and as a limit: lengths below 0x4c are their own push opcode, longer
// ones need this one and a length byte.
constexpr std::uint8_t kOpPushData1 = 0x4c;
constexpr std::uint8_t kOpReturn = 0x6a;
constexpr std::uint8_t kTransferPrefix[] = {'r', 'v', 'n', 't'};
constexpr std::uint8_t kNewPrefix[] = {'r', 'v', 'n', 'q'};
constexpr std::uint8_t kOwnerPrefix[] = {'r', 'v', 'n', 'o'};
constexpr std::uint8_t kReissuePrefix[] = {'r', 'v', 'n', 'r'};
// An IPFS hash on the chain: its 34 bytes (multihash type, length, digest).
constexpr std::size_t kIpfsBytes = 34;

// Shifting writes little-endian whatever the host's byte order, so 1 becomes 01 00 00 00.
void put_u32(codec::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(codec::Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Lengths use the shortest of four forms: 252 is the single byte fc, 253 is fd fd 00, and 300
// (0x012c) is fd 2c 01. Reader::size refuses longer forms, so these limits must match the ones
// there.
void put_size(codec::Bytes& out, std::uint64_t n) {
  if (n < 0xFD) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(0xFD);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  } else if (n <= 0xFFFFFFFF) {
    out.push_back(0xFE);
    put_u32(out, static_cast<std::uint32_t>(n));
  } else {
    out.push_back(0xFF);
    put_u64(out, n);
  }
}
void put_bytes(codec::Bytes& out, std::span<const std::uint8_t> b) {
  put_size(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
}

// Reads the wire format front to back; any shortfall makes every later read fail.
class Reader {
 public:
  // Keeps a view only; the bytes must outlive the Reader.
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  bool ok() const { return ok_; }
  // Says nothing about failure on its own, since a failed read leaves the position where it was;
  // check ok() as well.
  bool at_end() const { return pos_ == data_.size(); }

  // Little-endian, up to 8 bytes. A failed read gives 0, which looks like a real value until ok()
  // is asked.
  std::uint64_t uint(int bytes) {
    if (!need(static_cast<std::size_t>(bytes))) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += static_cast<std::size_t>(bytes);
    return v;
  }
  // Reads a length or count. The bytes fd 10 00 are refused because 16 fits in one byte; accepting
  // them would give one transaction several encodings. A failure returns 0, so a loop or read
  // using the result does nothing.
  std::uint64_t size() {
    const auto first = uint(1);
    std::uint64_t n = first;
    if (first == 0xFD) {
      n = uint(2);
      if (n < 0xFD) ok_ = false;  // sizes must use their shortest form
    } else if (first == 0xFE) {
      n = uint(4);
      if (n <= 0xFFFF) ok_ = false;
    } else if (first == 0xFF) {
      n = uint(8);
      if (n <= 0xFFFFFFFF) ok_ = false;
    }
    // Nothing here can be longer than what is left; this also bounds allocations.
    if (n > data_.size() - std::min(pos_, data_.size())) ok_ = false;
    return ok_ ? n : 0;
  }
  codec::Bytes bytes(std::size_t n) {
    if (!need(n)) return {};
    codec::Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                     data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
  }

 private:
  // The subtraction cannot wrap, because the position moves only after this check has passed. The
  // flag is never set back to true.
  bool need(std::size_t n) {
    if (!ok_ || data_.size() - pos_ < n) ok_ = false;
    return ok_;
  }
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Looks at the first 25 bytes only and accepts longer scripts; read_script decides what may
// follow.
bool is_key_hash_script(std::span<const std::uint8_t> s) {
  return s.size() >= 25 && s[0] == kOpDup && s[1] == kOpHash160 && s[2] == 20 && s[23] == kOpEqualVerify &&
         s[24] == kOpCheckSig;
}

}  // namespace

// The exact counterpart of read_transaction, field by field. It is also what gets hashed for
// signatures, so a change in order or width would change those digests too.
codec::Bytes serialize(const Transaction& t) {
  codec::Bytes out;
  put_u32(out, static_cast<std::uint32_t>(t.version));
  put_size(out, t.inputs.size());
  for (const auto& in : t.inputs) {
    out.insert(out.end(), in.prevout.hash.begin(), in.prevout.hash.end());
    put_u32(out, in.prevout.index);
    put_bytes(out, in.script_sig);
    put_u32(out, in.sequence);
  }
  put_size(out, t.outputs.size());
  for (const auto& o : t.outputs) {
    // The cast keeps the bit pattern: the value -1 that signature hashing gives blanked outputs is
    // written as eight ff bytes.
    put_u64(out, static_cast<std::uint64_t>(o.value));
    put_bytes(out, o.script);
  }
  put_u32(out, t.lock_time);
  return out;
}

namespace {
// Nothing is returned unless the bytes form one whole transaction. A draft differs only in that it
// may have no inputs yet; it still needs an output.
std::optional<Transaction> read_transaction(std::span<const std::uint8_t> bytes, bool draft) {
  Reader r(bytes);
  Transaction t;
  t.version = static_cast<std::int32_t>(r.uint(4));
  const auto n_in = r.size();
  // Testing ok() on each round ends the loop at the first short field, whatever the count claimed.
  for (std::uint64_t i = 0; r.ok() && i < n_in; ++i) {
    Input in;
    const auto hash = r.bytes(32);
    // A failed read returns fewer than 32 bytes, so the hash must not be used before this check.
    if (!r.ok()) break;
    std::copy(hash.begin(), hash.end(), in.prevout.hash.begin());
    in.prevout.index = static_cast<std::uint32_t>(r.uint(4));
    in.script_sig = r.bytes(r.size());
    in.sequence = static_cast<std::uint32_t>(r.uint(4));
    t.inputs.push_back(std::move(in));
  }
  const auto n_out = r.size();
  for (std::uint64_t i = 0; r.ok() && i < n_out; ++i) {
    Output o;
    o.value = static_cast<std::int64_t>(r.uint(8));
    o.script = r.bytes(r.size());
    t.outputs.push_back(std::move(o));
  }
  t.lock_time = static_cast<std::uint32_t>(r.uint(4));
  // Leftover bytes are refused as well, so an accepted input is a transaction and nothing more.
  if (!r.ok() || !r.at_end() || (t.inputs.empty() && !draft) || t.outputs.empty()) return std::nullopt;
  return t;
}
}  // namespace

std::optional<Transaction> parse(std::span<const std::uint8_t> bytes) {
  return read_transaction(bytes, false);
}

std::optional<Transaction> parse_draft(std::span<const std::uint8_t> bytes) {
  return read_transaction(bytes, true);
}

// Double SHA-256 shown in reverse byte order, the usual text form of a transaction id. The hashes
// inside inputs stay unreversed, so a text id cannot be copied into a prevout byte for byte.
std::string txid(std::span<const std::uint8_t> serialized) {
  return codec::reversed_hex(codec::sha256d(serialized));
}

bool is_coinbase(const Transaction& t) {
  // Must come first, as the next line reads input 0 and a draft may have none.
  if (t.inputs.size() != 1) return false;
  const auto& p = t.inputs[0].prevout;
  return p.index == 0xFFFFFFFF && std::all_of(p.hash.begin(), p.hash.end(), [](auto b) { return b == 0; });
}

// Always 25 bytes, 3 + 20 + 2, the length at which read_script expects an asset payload to begin.
codec::Bytes pay_to_key_hash(const address::Hash160& hash) {
  codec::Bytes s{kOpDup, kOpHash160, 20};
  s.insert(s.end(), hash.begin(), hash.end());
  s.push_back(kOpEqualVerify);
  s.push_back(kOpCheckSig);
  return s;
}

codec::Bytes pay_to(const address::Decoded& to) {
  if (!to.script) return pay_to_key_hash(to.hash);
  codec::Bytes s{kOpHash160, 20};
  s.insert(s.end(), to.hash.begin(), to.hash.end());
  s.push_back(kOpEqual);
  return s;
}

namespace {

// OP_RVN_ASSET <push of the payload> OP_DROP after the key-hash script.
codec::Bytes with_payload(const address::Hash160& hash, const codec::Bytes& payload) {
  codec::Bytes s = pay_to_key_hash(hash);
  s.push_back(kOpAsset);
  // A 75-byte payload is pushed as 4b and the data, a 76-byte one as 4c 4c and the data. A
  // transfer of "ABC" has 4 + 1 + 3 + 8 = 16 payload bytes, so c0 10, the payload and 75 follow
  // the key-hash script, 44 bytes in all.
  if (payload.size() < kOpPushData1) {
    s.push_back(static_cast<std::uint8_t>(payload.size()));
  } else {
    s.push_back(kOpPushData1);
    s.push_back(static_cast<std::uint8_t>(payload.size()));
  }
  s.insert(s.end(), payload.begin(), payload.end());
  s.push_back(kOpDrop);
  return s;
}

// The start shared by all asset payloads: the four-byte marker, then the name with its length in
// front. The caller appends what its kind needs.
codec::Bytes payload_of(const std::uint8_t (&prefix)[4], const std::string& name) {
  codec::Bytes payload(std::begin(prefix), std::end(prefix));
  put_bytes(payload, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  return payload;
}

// The raw hash when the text is one the chain can carry.
std::optional<codec::Bytes> ipfs_bytes(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // Text that does not decode, or decodes to another length, is treated like an absent hash, and
  // the payload is written without one.
  auto raw = codec::base58_decode(text);
  if (!raw || raw->size() != kIpfsBytes) return std::nullopt;
  return raw;
}

}  // namespace

codec::Bytes asset_transfer(const address::Hash160& hash, const std::string& name, std::int64_t amount) {
  codec::Bytes payload = payload_of(kTransferPrefix, name);
  put_u64(payload, static_cast<std::uint64_t>(amount));
  return with_payload(hash, payload);
}

codec::Bytes asset_new(const address::Hash160& hash, const std::string& name, std::int64_t amount,
                       const AssetTerms& terms) {
  codec::Bytes payload = payload_of(kNewPrefix, name);
  put_u64(payload, static_cast<std::uint64_t>(amount));
  payload.push_back(static_cast<std::uint8_t>(terms.units));
  payload.push_back(terms.reissuable ? 1 : 0);
  const auto ipfs = ipfs_bytes(terms.ipfs_hash);
  // A flag byte tells whether the 34 hash bytes follow, so this payload ends with either 0 or 1
  // and the hash.
  payload.push_back(ipfs ? 1 : 0);
  if (ipfs) payload.insert(payload.end(), ipfs->begin(), ipfs->end());
  return with_payload(hash, payload);
}

codec::Bytes asset_owner(const address::Hash160& hash, const std::string& token) {
  // No amount is written; read_script supplies the fixed one for this kind.
  return with_payload(hash, payload_of(kOwnerPrefix, token));
}

codec::Bytes asset_reissue(const address::Hash160& hash, const std::string& name, std::int64_t amount,
                           const AssetTerms& terms) {
  codec::Bytes payload = payload_of(kReissuePrefix, name);
  put_u64(payload, static_cast<std::uint64_t>(amount));
  payload.push_back(static_cast<std::uint8_t>(terms.units));
  payload.push_back(terms.reissuable ? 1 : 0);
  // Unlike a new asset, no flag byte precedes the hash; its presence shows only in the payload's
  // length.
  if (const auto ipfs = ipfs_bytes(terms.ipfs_hash)) payload.insert(payload.end(), ipfs->begin(), ipfs->end());
  return with_payload(hash, payload);
}

// Nothing is returned for a script of any other form. A plain destination leaves the asset fields
// at their defaults, which is how script_type tells it from an asset output.
std::optional<Destination> read_script(std::span<const std::uint8_t> s) {
  Destination d;
  if (s.size() == 23 && s[0] == kOpHash160 && s[1] == 20 && s[22] == kOpEqual) {
    std::copy(s.begin() + 2, s.begin() + 22, d.to.hash.begin());
    d.to.script = true;
    return d;
  }
  if (!is_key_hash_script(s)) return std::nullopt;
  std::copy(s.begin() + 3, s.begin() + 23, d.to.hash.begin());
  if (s.size() == 25) return d;
  // The asset payload: OP_RVN_ASSET <push of marker, name, amount, ...> OP_DROP.
  auto rest = s.subspan(25);
  // At least three bytes are needed: the marker, a push opcode and the final drop. The script-hash
  // form above must be exactly 23 bytes, so a payload is read only behind a key-hash script.
  if (rest.size() < 3 || rest[0] != kOpAsset || rest.back() != kOpDrop) return std::nullopt;
  // Cuts off the marker in front and the drop at the end, leaving just the push.
  rest = rest.subspan(1, rest.size() - 2);
  std::size_t len = rest[0];
  std::size_t skip = 1;
  if (rest[0] == kOpPushData1) {
    if (rest.size() < 2) return std::nullopt;
    len = rest[1];
    skip = 2;
  } else if (rest[0] > kOpPushData1) {
    return std::nullopt;
  }
  // The push must fill the space exactly; a shorter or longer length would mean other opcodes or a
  // cut payload.
  if (rest.size() != skip + len) return std::nullopt;
  Reader r(rest.subspan(skip));
  const auto prefix = r.bytes(4);
  if (!r.ok()) return std::nullopt;
  auto is = [&](const std::uint8_t (&marker)[4]) { return std::equal(prefix.begin(), prefix.end(), std::begin(marker)); };
  if (is(kTransferPrefix)) {
    d.asset_kind = AssetKind::transfer;
  } else if (is(kNewPrefix)) {
    d.asset_kind = AssetKind::issue;
  } else if (is(kOwnerPrefix)) {
    d.asset_kind = AssetKind::owner;
  } else if (is(kReissuePrefix)) {
    d.asset_kind = AssetKind::reissue;
  } else {
    return std::nullopt;
  }
  // A name length beyond the payload sets the reader's flag and yields an empty name, so the one
  // check after the amount covers both reads.
  const auto name = r.bytes(r.size());
  // An ownership token is exactly one unit and carries only its name.
  const auto value = d.asset_kind == AssetKind::owner ? amount::kCoin : static_cast<std::int64_t>(r.uint(8));
  // What follows the amount (terms, a transfer's message) is not read here.
  if (!r.ok() || name.empty()) return std::nullopt;
  d.asset = std::string(name.begin(), name.end());
  d.asset_amount = value;
  return d;
}

// Gives the readable form, words separated by single spaces and pushed data as hex. It only
// describes and does not judge, so unknown opcodes become a word and reading goes on.
std::string script_asm(std::span<const std::uint8_t> s) {
  std::string out;
  auto word = [&](const std::string& w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t op = s[i++];
    std::size_t len = 0;
    bool data = true;
    if (op >= 1 && op < kOpPushData1) {
      len = op;
    } else if (op == kOpPushData1 && i < s.size()) {
      len = s[i++];
    } else if (op == kOpPushData1 + 1 && i + 1 < s.size()) {
      len = s[i] | (static_cast<std::size_t>(s[i + 1]) << 8);
      i += 2;
    } else {
      data = false;
    }
    if (data) {
      // A push that claims more than is left ends the text, since no opcode boundary can be found
      // after it.
      if (len > s.size() - i) {
        word("[error]");
        break;
      }
      word(hex::encode(s.subspan(i, len)));
      i += len;
      continue;
    }
    switch (op) {
      case 0x00:
        word("0");
        break;
      case kOpDup:
        word("OP_DUP");
        break;
      case kOpHash160:
        word("OP_HASH160");
        break;
      case kOpEqual:
        word("OP_EQUAL");
        break;
      case kOpEqualVerify:
        word("OP_EQUALVERIFY");
        break;
      case kOpCheckSig:
        word("OP_CHECKSIG");
        break;
      case kOpDrop:
        word("OP_DROP");
        break;
      case kOpAsset:
        word("OP_RVN_ASSET");
        break;
      case kOpReturn:
        word("OP_RETURN");
        break;
      default:
        if (op >= 0x51 && op <= 0x60) {
          // 0x51 is shown as 1 and 0x60 as 16.
          word(std::to_string(op - 0x50));
        } else {
          word("OP_UNKNOWN");
        }
    }
  }
  return out;
}

bool is_null_data(std::span<const std::uint8_t> s) {
  // OP_RETURN and pushes only, within the relay limit of 83 bytes.
  if (s.empty() || s[0] != kOpReturn || s.size() > 83) return false;
  // Starts behind the return opcode, so a script of that single byte qualifies.
  std::size_t i = 1;
  while (i < s.size()) {
    const std::uint8_t op = s[i++];
    std::size_t len = 0;
    // These push a number or an empty item and have no data bytes to skip.
    if (op == 0 || (op >= 0x51 && op <= 0x60)) continue;
    if (op < kOpPushData1) {
      len = op;
    } else if (op == kOpPushData1 && i < s.size()) {
      len = s[i++];
    } else {
      return false;
    }
    // A push cut off by the end disqualifies the script instead of being ignored.
    if (len > s.size() - i) return false;
    i += len;
  }
  return true;
}

// With 80 bytes of data the result is 6a 4c 50 and the data, 83 bytes, the longest is_null_data
// accepts. Empty data gives 6a 00.
codec::Bytes null_data(std::span<const std::uint8_t> data) {
  codec::Bytes out{kOpReturn};
  if (data.size() < kOpPushData1) {
    out.push_back(static_cast<std::uint8_t>(data.size()));
  } else {
    out.push_back(kOpPushData1);
    out.push_back(static_cast<std::uint8_t>(data.size()));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::string script_type(std::span<const std::uint8_t> s) {
  const auto d = read_script(s);
  // A script with a correct key-hash start but an unreadable payload also lands here and is
  // "nonstandard", not "pubkeyhash".
  if (!d) return is_null_data(s) ? "nulldata" : "nonstandard";
  if (d->asset) return asset_type(d->asset_kind);
  return d->to.script ? "scripthash" : "pubkeyhash";
}

std::string asset_type(AssetKind kind) {
  switch (kind) {
    case AssetKind::issue:
    // An ownership token shares its type name with a new asset, so the name alone does not tell
    // them apart; use the kind for that.
    case AssetKind::owner:
      return "new_asset";
    case AssetKind::reissue:
      return "reissue_asset";
    case AssetKind::transfer:
      break;
  }
  return "transfer_asset";
}

}  // namespace tx
