/*
 * Decides whether one input may spend the output it names, by running the two scripts as a small
 * stack machine. refuse_input calls verify with a strict Checker and, if that fails, again with a
 * lax one to choose the reject code. verify runs the spending script and then the locking script
 * on one stack, plus the redeem script for pay to script hash. run executes a single script and
 * returns the first Fault it meets, asking the Checker about signatures, which hashes the
 * transaction through signature_hash. Each verify call starts with an empty stack, so nothing
 * carries over between inputs or passes.
 */
#include "spendcheck.h"

#include <algorithm>
#include <vector>

#include "keys.h"

namespace spendcheck {
namespace {

using codec::Bytes;
using Stack = std::vector<Bytes>;
using Script = std::span<const std::uint8_t>;

constexpr std::uint8_t kOp0 = 0x00;
constexpr std::uint8_t kOpPushData1 = 0x4c;
constexpr std::uint8_t kOpPushData2 = 0x4d;
constexpr std::uint8_t kOpPushData4 = 0x4e;
constexpr std::uint8_t kOp1Negate = 0x4f;
constexpr std::uint8_t kOp1 = 0x51;
// The upper bound of what push_only accepts; opcodes above it act on the stack instead of only
// adding to it.
constexpr std::uint8_t kOp16 = 0x60;
constexpr std::uint8_t kOpNop = 0x61;
constexpr std::uint8_t kOpVerify = 0x69;
constexpr std::uint8_t kOpReturn = 0x6a;
constexpr std::uint8_t kOpDrop = 0x75;
constexpr std::uint8_t kOpDup = 0x76;
constexpr std::uint8_t kOpEqual = 0x87;
constexpr std::uint8_t kOpEqualVerify = 0x88;
constexpr std::uint8_t kOpHash160 = 0xa9;
constexpr std::uint8_t kOpCheckSig = 0xac;
constexpr std::uint8_t kOpCheckSigVerify = 0xad;
constexpr std::uint8_t kOpCheckMultisig = 0xae;
constexpr std::uint8_t kOpCheckMultisigVerify = 0xaf;
constexpr std::uint8_t kOpAsset = 0xc0;

// Enforced by run in both modes, whereas the limit on the whole signature script belongs to
// nonstandard_script_sig alone.
constexpr std::size_t kMaxPush = 520;
constexpr std::size_t kMaxScriptSig = 1650;
constexpr int kMaxMultisigKeys = 20;

// The interpreter's failures, as the node names them.
enum class Fault {
  // Lets the caller go on; any other value ends the run at once and is passed up unchanged.
  none,
  eval_false,
  op_return,
  verify,
  equalverify,
  checksigverify,
  checkmultisigverify,
  stack,
  bad_opcode,
  push_size,
  pubkey_count,
  sig_count,
  sig_der,
  sig_high_s,
  sig_hashtype,
  pubkeytype,
  nullfail,
  nulldummy,
  pushonly,
  minimaldata,
  cleanstack,
};

// These texts end up inside the message refuse_input returns, so a changed word changes what
// callers see. The switch has no default, and the return after it covers a value outside the
// enumeration.
std::string fault_text(Fault f) {
  switch (f) {
    case Fault::none:
      return "No error";
    case Fault::eval_false:
      return "Script evaluated without error but finished with a false/empty top stack element";
    case Fault::op_return:
      return "OP_RETURN was encountered";
    case Fault::verify:
      return "Script failed an OP_VERIFY operation";
    case Fault::equalverify:
      return "Script failed an OP_EQUALVERIFY operation";
    case Fault::checksigverify:
      return "Script failed an OP_CHECKSIGVERIFY operation";
    case Fault::checkmultisigverify:
      return "Script failed an OP_CHECKMULTISIGVERIFY operation";
    case Fault::stack:
      return "Operation not valid with the current stack size";
    case Fault::bad_opcode:
      return "Opcode missing or not understood";
    case Fault::push_size:
      return "Push value size limit exceeded";
    case Fault::pubkey_count:
      return "Pubkey count negative or limit exceeded";
    case Fault::sig_count:
      return "Signature count negative or greater than pubkey count";
    case Fault::sig_der:
      return "Non-canonical DER signature";
    case Fault::sig_high_s:
      return "Non-canonical signature: S value is unnecessarily high";
    case Fault::sig_hashtype:
      return "Signature hash type missing or not understood";
    case Fault::pubkeytype:
      return "Public key is neither compressed or uncompressed";
    case Fault::nullfail:
      return "Signature must be zero for failed CHECK(MULTI)SIG operation";
    case Fault::nulldummy:
      return "Dummy CHECKMULTISIG argument must be zero";
    case Fault::pushonly:
      return "Only non-push operators allowed in signatures";
    case Fault::minimaldata:
      return "Data push larger than necessary";
    case Fault::cleanstack:
      return "Extra items left on stack after execution";
  }
  return "unknown error";
}

// One operation of a script: its opcode and, for a push, the data.
struct Op {
  std::uint8_t code = 0;
  // A view into the script being read, not a copy, so the script must outlive the Op.
  Script data;
};

// Reads the next operation at `at`; nothing when a push runs past the end.
std::optional<Op> next_op(Script s, std::size_t& at) {
  Op op;
  op.code = s[at++];
  // Opcodes up to 0x4e carry data. 0x00 to 0x4b are themselves the length, so 0x14 pushes 20 bytes
  // and 0x00 pushes an empty item.
  if (op.code > kOpPushData4) return op;
  std::size_t len = op.code;
  std::size_t width = 0;
  if (op.code == kOpPushData1) width = 1;
  if (op.code == kOpPushData2) width = 2;
  if (op.code == kOpPushData4) width = 4;
  if (width > 0) {
    // Subtracting from the size cannot wrap because `at` never passes the end; adding a length of
    // up to four bytes to `at` is avoided this way.
    if (s.size() - at < width) return std::nullopt;
    len = 0;
    // The length is little-endian: 4d 00 01 gives 0 | 1 << 8 = 256 bytes.
    for (std::size_t i = 0; i < width; ++i)
      len |= std::size_t{s[at + i]} << (8 * i);
    at += width;
  }
  if (s.size() - at < len) return std::nullopt;
  op.data = s.subspan(at, len);
  at += len;
  return op;
}

// An empty script counts as push-only, and a push cut off by the end does not.
bool push_only(Script s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const auto op = next_op(s, at);
    if (!op || op->code > kOp16) return false;
  }
  return true;
}

// A value must use the shortest opcode that can push it: 5 has to be written as 0x55 and not as 01
// 05, and 76 bytes need the one-byte length form because direct pushes end at 75.
bool minimal_push(const Op& op) {
  const auto size = op.data.size();
  if (size == 0) return op.code == kOp0;
  if (size == 1 && op.data[0] >= 1 && op.data[0] <= 16) return false;
  // The byte 0x81 is minus one, which has its own opcode.
  if (size == 1 && op.data[0] == 0x81) return false;
  if (size <= 75) return op.code == size;
  if (size <= 255) return op.code == kOpPushData1;
  if (size <= 65535) return op.code == kOpPushData2;
  return true;
}

// False is an empty item, all zero bytes, or negative zero, where the sole nonzero byte is a final
// 0x80. So 00 80 is false, while 80 00 is true.
bool truthy(const Bytes& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != 0) return !(i == v.size() - 1 && v[i] == 0x80);
  }
  return false;
}

// A small script number (the multisig counts): little-endian with a sign bit;
// anything over four bytes counts as out of range.
std::int64_t number(const Bytes& v) {
  if (v.empty()) return 0;
  if (v.size() > 4) return -1;
  std::int64_t n = 0;
  for (std::size_t i = 0; i < v.size(); ++i)
    n |= static_cast<std::int64_t>(v[i]) << (8 * i);
  // The sign is the top bit of the last byte: 81 gives -(0x81 & ~0x80) = -1, and ff 00 gives 255.
  // The -1 for oversized items makes the callers' range checks refuse them.
  const std::int64_t sign = std::int64_t{0x80} << (8 * (v.size() - 1));
  return (n & sign) != 0 ? -(n & ~sign) : n;
}

// The strict DER form of a signature followed by its hash-type byte.
bool strict_der(const Bytes& sig) {
  // The smallest form is 30 06 02 01 r 02 01 s plus the hash type, 9 bytes; the largest has two
  // 33-byte numbers, 2 + 35 + 35 + 1 = 73. The lower bound also makes the fixed indexes below
  // valid.
  if (sig.size() < 9 || sig.size() > 73) return false;
  // The inner length leaves out the tag, the length byte itself and the trailing hash type, hence
  // the 3.
  if (sig[0] != 0x30 || sig[1] != sig.size() - 3) return false;
  const std::size_t len_r = sig[3];
  // Must come before reading the length of S, which lies just behind R at a place the signature
  // itself dictates.
  if (5 + len_r >= sig.size()) return false;
  const std::size_t len_s = sig[5 + len_r];
  if (len_r + len_s + 7 != sig.size()) return false;
  if (sig[2] != 0x02 || len_r == 0 || (sig[4] & 0x80) != 0) return false;
  // A leading zero is allowed only where the next byte has its top bit set and the number would
  // otherwise read as negative.
  if (len_r > 1 && sig[4] == 0x00 && (sig[5] & 0x80) == 0) return false;
  if (sig[len_r + 4] != 0x02 || len_s == 0 || (sig[len_r + 6] & 0x80) != 0) return false;
  if (len_s > 1 && sig[len_r + 6] == 0x00 && (sig[len_r + 7] & 0x80) == 0) return false;
  return true;
}

// Accepts 1 to 3, with or without the 0x80 flag: 0x83 gives base 3 and passes, 0x80 gives 0 and
// fails.
bool defined_hash_type(std::uint8_t type) {
  const std::uint8_t base = type & ~kSighashAnyoneCanPay;
  return base >= kSighashAll && base <= kSighashSingle;
}

// 33 bytes start with 02 or 03 (compressed), 65 bytes with 04 (uncompressed); any other pairing is
// refused.
bool key_encoding(const Bytes& key) {
  if (key.size() == 33) return key[0] == 0x02 || key[0] == 0x03;
  if (key.size() == 65) return key[0] == 0x04;
  return false;
}

struct Checker {
  // A reference, so the transaction must stay alive and unchanged for as long as the Checker is
  // used.
  const tx::Transaction& t;
  std::size_t index;
  bool strict;  // the relay policy's rules on top of the chain's

  // Form checks that apply under the relay policy only. The order matters: the S check is handed a
  // signature whose DER form has already passed. An empty signature skips these tests, as it is
  // the accepted way to fail a check on purpose, but the key is still examined.
  Fault encoding(const Bytes& sig, const Bytes& key) const {
    if (!strict) return Fault::none;
    if (!sig.empty()) {
      if (!strict_der(sig)) return Fault::sig_der;
      if (keys::high_s(std::span(sig).first(sig.size() - 1))) return Fault::sig_high_s;
      if (!defined_hash_type(sig.back())) return Fault::sig_hashtype;
    }
    if (!key_encoding(key)) return Fault::pubkeytype;
    return Fault::none;
  }

  // The last byte of the signature is its hash type: it selects what gets hashed and is cut off
  // before the DER part is verified. The empty case has to return first because there is no last
  // byte to read.
  bool good(const Bytes& sig, const Bytes& key, Script code) const {
    if (sig.empty()) return false;
    const auto digest = signature_hash(t, index, code, sig.back());
    return keys::verify_der(key, std::span(sig).first(sig.size() - 1), digest);
  }
};

// Works on the caller's stack and leaves its results there, which is how the spending script hands
// its pushes to the locking script. After a fault the stack may be half changed and is of no
// further use.
Fault run(Script s, Stack& stack, const Checker& checker) {
  auto need = [&](std::size_t n) { return stack.size() >= n; };
  std::size_t at = 0;
  while (at < s.size()) {
    const auto op = next_op(s, at);
    if (!op) return Fault::bad_opcode;
    if (op->code <= kOpPushData4) {
      if (op->data.size() > kMaxPush) return Fault::push_size;
      if (checker.strict && !minimal_push(*op)) return Fault::minimaldata;
      stack.emplace_back(op->data.begin(), op->data.end());
      continue;
    }
    switch (op->code) {
      case kOp1Negate:
        stack.push_back({0x81});
        break;
      case kOpNop:
        break;
      case kOpVerify:
        if (!need(1)) return Fault::stack;
        if (!truthy(stack.back())) return Fault::verify;
        stack.pop_back();
        break;
      case kOpReturn:
        return Fault::op_return;
      case kOpDrop:
        if (!need(1)) return Fault::stack;
        stack.pop_back();
        break;
      case kOpDup:
        if (!need(1)) return Fault::stack;
        stack.push_back(stack.back());
        break;
      case kOpEqual:
      case kOpEqualVerify: {
        if (!need(2)) return Fault::stack;
        // Compares raw bytes, not numbers, so 00 and an empty item differ although both are false.
        const bool same = stack[stack.size() - 1] == stack[stack.size() - 2];
        stack.pop_back();
        stack.pop_back();
        if (op->code == kOpEqualVerify) {
          if (!same) return Fault::equalverify;
        } else {
          stack.push_back(same ? Bytes{1} : Bytes{});
        }
        break;
      }
      case kOpHash160: {
        if (!need(1)) return Fault::stack;
        const auto h = keys::hash160(stack.back());
        stack.back().assign(h.begin(), h.end());
        break;
      }
      case kOpCheckSig:
      case kOpCheckSigVerify: {
        if (!need(2)) return Fault::stack;
        const Bytes key = stack.back();
        const Bytes sig = stack[stack.size() - 2];
        if (const auto f = checker.encoding(sig, key); f != Fault::none) return f;
        // The whole script being run is what gets signed, including an asset payload behind the
        // key-hash part, even though execution stops before that payload.
        const bool ok = checker.good(sig, key, s);
        // Under the policy a failed check is tolerated only with an empty signature; under the
        // chain's rules it just pushes false.
        if (!ok && checker.strict && !sig.empty()) return Fault::nullfail;
        stack.pop_back();
        stack.pop_back();
        if (op->code == kOpCheckSigVerify) {
          if (!ok) return Fault::checksigverify;
        } else {
          stack.push_back(ok ? Bytes{1} : Bytes{});
        }
        break;
      }
      case kOpCheckMultisig:
      case kOpCheckMultisigVerify: {
        if (!need(1)) return Fault::stack;
        // For 2 of 3 the stack is, bottom up, dummy, s1, s2, 2, k1, k2, k3, 3. That is 8 items:
        // the signature count sits at 8 - 2 - 3 = 3, key_top is 6 (k3), sig_top is 2 (s2) and the
        // dummy is at 0.
        const std::int64_t n_keys = number(stack.back());
        if (n_keys < 0 || n_keys > kMaxMultisigKeys) return Fault::pubkey_count;
        const auto nk = static_cast<std::size_t>(n_keys);
        // Each count is range-checked before it is used in an index, and the stack is measured
        // again once the second count is known; otherwise the unsigned subtractions could wrap.
        if (!need(nk + 2)) return Fault::stack;
        const std::int64_t n_sigs = number(stack[stack.size() - 2 - nk]);
        if (n_sigs < 0 || n_sigs > n_keys) return Fault::sig_count;
        const auto ns = static_cast<std::size_t>(n_sigs);
        if (!need(nk + ns + 3)) return Fault::stack;
        // Keys from the top down, then the signatures, then the extra item.
        const std::size_t key_top = stack.size() - 2;
        const std::size_t sig_top = stack.size() - 3 - nk;
        bool ok = true;
        std::size_t keys_left = nk;
        std::size_t sigs_left = ns;
        std::size_t ki = 0;
        std::size_t si = 0;
        // Each key is tried once, so signatures must stand in the same order as their keys. With
        // s1 by k1 and s2 by k3: s2 matches k3, s1 misses k2, then matches k1. The loop gives up
        // as soon as fewer keys than signatures remain, and zero signatures succeed without
        // looking at a key.
        while (ok && sigs_left > 0) {
          const Bytes& sig = stack[sig_top - si];
          const Bytes& key = stack[key_top - ki];
          if (const auto f = checker.encoding(sig, key); f != Fault::none) return f;
          if (checker.good(sig, key, s)) {
            ++si;
            --sigs_left;
          }
          ++ki;
          --keys_left;
          if (sigs_left > keys_left) ok = false;
        }
        const std::size_t items = nk + ns + 3;
        const std::size_t dummy = stack.size() - items;
        if (!ok && checker.strict) {
          for (std::size_t i = 0; i < ns; ++i)
            if (!stack[sig_top - i].empty()) return Fault::nullfail;
        }
        if (checker.strict && !stack[dummy].empty()) return Fault::nulldummy;
        // Drops the counts, keys, signatures and dummy together. The references into the stack
        // taken in the loop are out of use by now.
        stack.resize(dummy);
        if (op->code == kOpCheckMultisigVerify) {
          if (!ok) return Fault::checkmultisigverify;
        } else {
          stack.push_back(ok ? Bytes{1} : Bytes{});
        }
        break;
      }
      case kOpAsset:
        // What follows is the asset payload, data for the asset rules.
        return Fault::none;
      default:
        // 0x51 to 0x60 push the numbers 1 to 16: 0x52 - 0x51 + 1 = 2.
        if (op->code >= kOp1 && op->code <= kOp16) {
          stack.push_back({static_cast<std::uint8_t>(op->code - kOp1 + 1)});
          break;
        }
        return Fault::bad_opcode;
    }
  }
  return Fault::none;
}

// Matches the exact 23-byte form only: hash opcode, a push of 20 bytes, equality opcode.
bool script_hash(Script s) {
  return s.size() == 23 && s[0] == kOpHash160 && s[1] == 20 && s[22] == kOpEqual;
}

Fault verify(Script sig, Script spent, const Checker& checker) {
  Stack stack;
  if (auto f = run(sig, stack, checker); f != Fault::none) return f;
  // Kept because running the locking script consumes the serialized redeem script, which the
  // second stage needs again.
  const Stack copy = stack;
  if (auto f = run(spent, stack, checker); f != Fault::none) return f;
  if (stack.empty() || !truthy(stack.back())) return Fault::eval_false;
  if (script_hash(spent)) {
    if (!push_only(sig)) return Fault::pushonly;
    stack = copy;
    // The stack has an item here: the locking script just passed, and its hash opcode needs one.
    // The redeem script is copied out before the pop because run reads it while the stack changes.
    const Bytes redeem = stack.back();
    stack.pop_back();
    if (auto f = run(redeem, stack, checker); f != Fault::none) return f;
    if (stack.empty() || !truthy(stack.back())) return Fault::eval_false;
  }
  // Tested last, after a redeem script has consumed its arguments; testing earlier would refuse
  // ordinary script-hash spends.
  if (checker.strict && stack.size() != 1) return Fault::cleanstack;
  return Fault::none;
}

}  // namespace

codec::Hash256 signature_hash(const tx::Transaction& t, std::size_t index, std::span<const std::uint8_t> code,
                              std::uint32_t hash_type) {
  // The low five bits choose how outputs are covered, while the 0x80 flag is tested separately for
  // the inputs.
  const std::uint32_t base = hash_type & 0x1f;
  if (base == kSighashSingle && index >= t.outputs.size()) {
    // The old rule's quirk: a single-output signature without its output signs the number one.
    codec::Hash256 one{};
    one[0] = 1;
    return one;
  }
  tx::Transaction copy;
  copy.version = t.version;
  copy.lock_time = t.lock_time;
  for (std::size_t i = 0; i < t.inputs.size(); ++i) {
    // With this flag only the signed input stays, so others can be added later without breaking
    // the signature.
    if ((hash_type & kSighashAnyoneCanPay) != 0 && i != index) continue;
    tx::Input in = t.inputs[i];
    in.script_sig = i == index ? Bytes(code.begin(), code.end()) : Bytes{};
    // Signatures that do not fix all outputs also leave the other inputs' sequence numbers open.
    if (i != index && (base == kSighashNone || base == kSighashSingle)) in.sequence = 0;
    copy.inputs.push_back(std::move(in));
  }
  if (base == kSighashSingle) {
    // Earlier outputs are blanked instead of removed so that the signed one keeps its position,
    // and later ones are left out. For index 2 of 5 outputs the copy holds three, the first two
    // with value -1 and no script.
    for (std::size_t i = 0; i < index; ++i)
      copy.outputs.push_back(tx::Output{-1, {}});
    copy.outputs.push_back(t.outputs[index]);
  } else if (base != kSighashNone) {
    copy.outputs = t.outputs;
  }
  Bytes raw = tx::serialize(copy);
  // The hash type is one byte in the signature but four little-endian bytes here: 0x01 is appended
  // as 01 00 00 00.
  for (int k = 0; k < 4; ++k)
    raw.push_back(static_cast<std::uint8_t>(hash_type >> (8 * k)));
  return codec::sha256d(raw);
}

std::optional<std::string> nonstandard_script_sig(const tx::Transaction& t) {
  // Stops at the first offending input, and tests the size before walking the script.
  for (const auto& in : t.inputs) {
    if (in.script_sig.size() > kMaxScriptSig) return "scriptsig-size";
    if (!push_only(in.script_sig)) return "scriptsig-not-pushonly";
  }
  return std::nullopt;
}

std::optional<std::string> refuse_input(const tx::Transaction& t, std::size_t index,
                                        std::span<const std::uint8_t> spent_script) {
  // `at` throws for an index outside the inputs, so the unchecked uses of the index further down
  // are covered.
  const Script sig = t.inputs.at(index).script_sig;
  const Fault strict = verify(sig, spent_script, Checker{t, index, true});
  if (strict == Fault::none) return std::nullopt;
  // The lax pass only picks the code; the text in brackets comes from the strict pass either way.
  // A surplus item below a valid spend gives "64" with the clean-stack text. A well-formed but
  // wrong signature on a key-hash output gives "16" with the text about null signatures, although
  // the lax pass itself ended in eval_false.
  if (verify(sig, spent_script, Checker{t, index, false}) == Fault::none)
    return "64: non-mandatory-script-verify-flag (" + fault_text(strict) + ")";
  return "16: mandatory-script-verify-flag-failed (" + fault_text(strict) + ")";
}

}  // namespace spendcheck
