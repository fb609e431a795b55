// Printable certificate sheets: one A4 sheet per recipient of a finished work
// or certificate batch, wrapped in one self-contained HTML document with its
// stylesheet, logo and seal, fonts and an on-screen print bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace lib {
class Table;
}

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

// ---------------------------------------------------------------------------
// Printouts, previews and saved files

inline constexpr std::size_t kPrintManyLimit = 20;
inline constexpr std::size_t kSaveLimit = 11'184'819;  // Base64 characters
inline constexpr std::size_t kSampleSlots = 21;

// "printouts"/"certificate-<id>-<suffix>" in the data folder.
std::filesystem::path shared_path(std::string_view id, std::string_view suffix);

// Writes the sheets of a finished entry (one person's with an index) into the
// printouts folder and opens them in the browser: {"path"}.
Result<Json> create_print(const std::string& id, std::string_view lang, std::optional<std::uint64_t> index);

// The sheets of 1 to 20 finished entries in one document, written under the
// first id; nothing is written unless every entry renders. Answers the path.
Result<std::filesystem::path> write_print_many(const std::vector<std::string>& ids, std::string_view lang);
// write_print_many, then opens the document: {"path"}.
Result<Json> create_print_many(const std::vector<std::string>& ids, std::string_view lang);

// One sheet of an entry still being filled in, rebuilt from what the page
// sends: no print bar, no fonts.
Result<Json> create_certificate_preview(const Json& entry, std::string_view lang);

// A batch's numbered list into the printouts folder, or a sample roster into
// the Downloads folder under a free name: {"path", "where"}.
Result<Json> certificate_file_save(std::string_view kind, std::string_view name, std::string_view data,
                                   bool open);

// Opens a sample file this run saved; any other path is refused.
Result<void> certificate_sample_open(const std::string& path);

// Adds a saved sample's path to the run's list (emptied once it holds 21).
void remember_sample(const std::filesystem::path& path);

// The "Downloads" folder of the home folder, or the home folder itself.
std::filesystem::path downloads_folder();

void register_commands(lib::Table& table);

}  // namespace certificate
