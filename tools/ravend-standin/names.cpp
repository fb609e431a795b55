/*
 * Decides whether a text is a well-formed asset name, of which kind, and under which parent. The
 * leading sign selects the branch in read, and names with several levels are checked from the last
 * separator back to the root. The functions keep no state.
 */
#include "names.h"

#include <algorithm>

namespace names {
namespace {

bool punct(char c) {
  return c == '.' || c == '_';
}

bool plain_part(std::string_view part) {
  // The empty test must come first, since front and back need a character.
  if (part.empty() || punct(part.front()) || punct(part.back())) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || punct(c))) return false;
    if (i > 0 && punct(c) && punct(part[i - 1])) return false;
  }
  return true;
}

bool tag_part(std::string_view tag) {
  if (tag.empty()) return false;
  // Neither "#" nor "/" is listed, so "ABC#x#y" and "ABC#x/y" are refused.
  constexpr std::string_view kSigns = "-@$%&*()[]{}_.?:";
  return std::all_of(tag.begin(), tag.end(), [&](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           kSigns.find(c) != std::string_view::npos;
  });
}

bool root_name(std::string_view name) {
  return name.size() >= 3 && plain_part(name) && !reserved(name);
}

// A root or sub asset name: one that carries an ownership token.
bool owned_name(std::string_view name) {
  // Leaves one character for the "!" of the ownership token.
  if (name.size() > kMaxLength - 1) return false;
  const auto slash = name.rfind('/');
  if (slash == std::string_view::npos) return root_name(name);
  // "ABC/D/E" checks "E", then "D", then "ABC" as the root; only the root needs three characters.
  return plain_part(name.substr(slash + 1)) && owned_name(name.substr(0, slash));
}

bool qualifier_name(std::string_view name) {
  if (name.size() > kMaxLength || !name.starts_with('#')) return false;
  const auto slash = name.rfind("/#");
  // The 4 counts the leading "#".
  if (slash == std::string_view::npos) return name.size() >= 4 && plain_part(name.substr(1));
  return plain_part(name.substr(slash + 2)) && qualifier_name(name.substr(0, slash));
}

}  // namespace

bool reserved(std::string_view root) {
  return root == "RVN" || root == "DIRAD" || root == "RAVENCOIN";
}

std::optional<Name> read(std::string_view name) {
  if (name.size() > kMaxLength) return std::nullopt;
  // Must precede the search for "#" below, which would take a qualifier for a unique asset with an
  // empty parent.
  if (name.starts_with('#')) {
    if (!qualifier_name(name)) return std::nullopt;
    const auto slash = name.rfind("/#");
    if (slash == std::string_view::npos) return Name{Kind::qualifier, ""};
    return Name{Kind::sub_qualifier, std::string(name.substr(0, slash))};
  }
  if (name.starts_with('$')) {
    const auto root = name.substr(1);
    if (!root_name(root)) return std::nullopt;
    return Name{Kind::restricted, std::string(root)};
  }
  if (const auto hash = name.find('#'); hash != std::string_view::npos) {
    const auto parent = name.substr(0, hash);
    if (!tag_part(name.substr(hash + 1)) || !owned_name(parent)) return std::nullopt;
    return Name{Kind::unique, std::string(parent)};
  }
  if (!owned_name(name)) return std::nullopt;
  const auto slash = name.rfind('/');
  if (slash == std::string_view::npos) return Name{Kind::root, ""};
  // The last slash gives the direct parent: "ABC/D/E" hangs under "ABC/D".
  return Name{Kind::sub, std::string(name.substr(0, slash))};
}

}  // namespace names
