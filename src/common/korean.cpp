/*
 * Finds the sound a word ends in and picks the matching form of a particle from a table.
 * final_sound peels closing marks off the end with pop_last, then classifies the last remaining
 * character by its code point, handing Latin letters to latin_sound. An empty result means the
 * sound is not known, and particle then answers the form that shows both spellings.
 */
#include "common/korean.h"

#include <array>
#include <cstdint>
#include <optional>

namespace korean {
namespace {

enum class Sound { none, consonant, rieul };

struct Forms {
  std::string_view after_consonant, after_vowel, unknown;
};

// particle indexes this by the numeric value of Particle, so the rows must stay in the order of
// that enum.
constexpr std::array<Forms, 6> kForms{{
    {"을", "를", "을(를)"},
    {"이", "가", "이(가)"},
    {"은", "는", "은(는)"},
    {"과", "와", "과(와)"},
    {"이라고", "라고", "(이)라고"},
    {"으로", "로", "(으)로"},
}};

// The last code point of well-formed UTF-8 text, with the text before it.
std::optional<char32_t> pop_last(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  // Steps back over continuation bytes to the lead byte. The length found must match the lead
  // exactly, otherwise text is left untouched and nothing is returned.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  const std::size_t length = text.size() - start;
  char32_t c = 0;
  if (lead < 0x80 && length == 1) c = lead;
  else if ((lead & 0xE0) == 0xC0 && length == 2) c = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0 && length == 3) c = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0 && length == 4) c = lead & 0x07;
  else return std::nullopt;
  for (std::size_t i = start + 1; i < text.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  text.remove_suffix(length);
  return c;
}

// Closing marks and end punctuation a name is often followed by: 「메뉴」 ends in 뉴.
bool closing(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'\n': case U')': case U']': case U'}': case U'"': case U'\'':
    case U'.': case U'!': case U'?': case U'>': case U'」': case U'』': case U'”': case U'’':
    case U'〉': case U'》': case U'…':
      return true;
    default:
      return false;
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool latin(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

Sound latin_sound(std::string_view text) {
  // Takes only the trailing run of letters, so "메뉴SHOP" is judged as "shop". The text must end in
  // a Latin letter, since end.back() needs at least one.
  std::size_t from = text.size();
  while (from > 0 && latin(static_cast<unsigned char>(text[from - 1]))) --from;
  std::string end;
  for (char c : text.substr(from)) end.push_back(lower(c));
  // Tested first because a final g alone counts as a vowel ending: "king" takes 을, "blog" takes 를.
  if (end.ends_with("ng")) return Sound::consonant;
  const char last = end.back();
  if (last == 'e' && end.size() >= 2) {
    // A silent e after a consonant: "line" 라인, "time" 타임, "google" 구글.
    const char before = end[end.size() - 2];
    if (before == 'l') return Sound::rieul;
    return before == 'm' || before == 'n' ? Sound::consonant : Sound::none;
  }
  if (last == 'l') return Sound::rieul;
  return std::string_view("bckmnpt").find(last) != std::string_view::npos ? Sound::consonant : Sound::none;
}

std::optional<Sound> final_sound(std::string_view word) {
  std::optional<char32_t> last;
  std::string_view rest = word;
  do {
    last = pop_last(rest);
  } while (last && closing(*last));
  if (!last) return std::nullopt;
  const char32_t c = *last;
  if (c >= 0xAC00 && c <= 0xD7A3) {
    // Syllables come in blocks of 28, one per final, with 0 for no final and 8 for ㄹ. 뉴 is U+B274:
    // 1652 % 28 is 0, so it ends in a vowel.
    const auto final = (c - 0xAC00) % 28;
    return final == 0 ? Sound::none : final == 8 ? Sound::rieul : Sound::consonant;
  }
  if (c >= 0x3131 && c <= 0x314E) return c == 0x3139 ? Sound::rieul : Sound::consonant;
  if (c >= 0x314F && c <= 0x3163) return Sound::none;
  if (c >= U'0' && c <= U'9') {
    // 0 영 / 십 / 백 / 천 / 만 all end in a consonant; 1 일, 7 칠, 8 팔 in ㄹ.
    constexpr std::array<Sound, 10> digits{Sound::consonant, Sound::rieul, Sound::none,  Sound::consonant,
                                           Sound::none,      Sound::none,  Sound::consonant, Sound::rieul,
                                           Sound::rieul,     Sound::none};
    return digits[c - U'0'];
  }
  // rest has already lost the letter, which is one byte: the + 1 puts it back and leaves the
  // closing marks off.
  if (latin(c)) return latin_sound(word.substr(0, rest.size() + 1));
  return std::nullopt;
}

}  // namespace

std::string particle(std::string_view word, Particle kind) {
  const Forms& forms = kForms[static_cast<std::size_t>(kind)];
  const auto sound = final_sound(word);
  if (!sound) return std::string(forms.unknown);
  // ㄹ takes 로 like a vowel; before every other particle it is a consonant.
  if (kind == Particle::toward) return std::string(*sound == Sound::consonant ? forms.after_consonant : forms.after_vowel);
  return std::string(*sound == Sound::none ? forms.after_vowel : forms.after_consonant);
}

std::string with_particle(std::string_view word, Particle kind) {
  return std::string(word) + particle(word, kind);
}

}  // namespace korean
