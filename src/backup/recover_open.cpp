#include "backup/recover_open.h"

#include "host/paths.h"

namespace recover {

namespace fs = std::filesystem;

fs::path scratch_dir() { return paths::app_dir() / std::string(kScratchName); }

bool locked_by_name(const fs::path&) { return false; }

Result<fs::path> unpack_with(const fs::path&, std::string_view) { return fail("not yet"); }

Result<fs::path> unpack_file(const restore_files::OpenFile&, const fs::path&, std::string_view) {
  return fail("not yet");
}

Result<void> cleanup_opened() { return {}; }

}  // namespace recover
