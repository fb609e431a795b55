// Printable certificate sheets: one A4 sheet per recipient of a finished work
// or certificate batch, wrapped in one self-contained HTML document with its
// stylesheet, logo and seal, fonts and an on-screen print bar.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace certificate {

enum class CertLang { ko = 0, en = 1, ja = 2, zh = 3 };

// "en", "ja" and "zh" exactly; anything else is Korean.
CertLang lang_of(std::string_view text);
std::string_view lang_code(CertLang lang);

struct SheetInput {
  std::string asset_name;            // the certificate number
  std::string recipient;             // may be empty
  std::size_t row = 0;               // position in "names"
  std::optional<std::string> photo;  // data URL
};

struct SheetMarks {
  std::string css;
  bool has_logo = false;
  bool has_stamp = false;
};

struct SheetBatch {
  std::string html;
  CertLang language = CertLang::ko;
  std::size_t count = 0;
};

// The history entry `id` when its making has finished.
Result<Json> done_entry(const std::string& id);

// The sheets of an entry: with `preview` only the first, with the preview
// photo; else with `one` only the sheet at `index`; else all of them.
Result<SheetBatch> sheets_of(const Json& entry, std::string_view lang, bool preview, bool one,
                             std::size_t index, const SheetMarks& marks);

// One sheet, a `section` element. Never fails.
std::string sheet(const Json& entry, std::string_view tmpl, CertLang lang, const SheetInput& input,
                  const SheetMarks& marks);

// "<year>-<month>-<day>" as the language writes a date; none for any text
// that does not hold exactly three numbers.
std::optional<std::string> format_date(std::string_view text, CertLang lang);

// The stored logo and seal as css variables.
SheetMarks marks();

// The text with & < > " ' replaced by entities.
std::string esc(std::string_view text);

// The whole document around the sheets.
std::string document(CertLang lang, std::string_view title, std::string_view sheets, std::size_t count,
                     bool preview, const SheetMarks& marks);

// marks, then sheets_of, then document.
Result<std::string> render_one(const Json& entry, std::string_view lang, bool preview, bool one,
                               std::size_t index);

// The address a sheet's QR code leads to for an asset name: the verification
// page's base, "?a=" and the name percent-encoded byte by byte.
std::string verify_address(std::string_view base, std::string_view asset_name);

// The verification page's base address (the build setting). Tests replace it.
const std::string& verify_base();
void set_verify_base(std::string base);

}  // namespace certificate
