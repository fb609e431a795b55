// The chain's asset name rules, shared by every method that makes a new asset
// name (issue, and the unique, qualifier and restricted issues).
//
// A part is A-Z, 0-9, "." and "_", with no punctuation at either end nor twice
// in a row. A root name is a part of 3 or more characters that is not one of
// the chain's own names; a sub asset is PARENT/PART; a unique asset PARENT#TAG
// with a tag of letters of either case, digits and -@$%&*()[]{}_.?:; a
// qualifier #NAME, a sub-qualifier #PARENT/#PART; a restricted asset $NAME.
// Names that get an ownership token ("NAME!") are at most 30 characters, so
// the token still fits the chain's 31; the others at most 31.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace names {

inline constexpr std::size_t kMaxLength = 31;

enum class Kind { root, sub, unique, qualifier, sub_qualifier, restricted };

struct Name {
  Kind kind = Kind::root;
  // The name the new one hangs under: for a sub or unique asset the asset whose
  // token "PARENT!" the issue spends, for a sub-qualifier the qualifier, for a
  // restricted asset the root whose token it needs; empty for a root or a
  // qualifier.
  std::string parent;
};

// The kind of a well-formed name; nothing for any other text.
std::optional<Name> read(std::string_view name);

// The chain's own names, which no root asset may take.
bool reserved(std::string_view root);

}  // namespace names
