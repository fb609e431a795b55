// Where the program keeps its files (the app folder) and where the node keeps
// its own (the node data folder), and the owner's choice of the latter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/core.h"

namespace lib {
class Table;
}
namespace app_dir_move {
struct Resolved;
}

namespace paths {

using Path = std::filesystem::path;

// The user's home folder: HOME, then USERPROFILE, then the temporary folder.
Path home();

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// the home folder's ".local/share". The app folder lives in it.
Path data_home();

// The once-only app-folder resolution in data_home() (moving the old folder
// name when safe).
const app_dir_move::Resolved& resolved_default();

// The folder this desktop downloads into: XDG_DOWNLOAD_DIR of the user's
// "user-dirs.dirs" ($XDG_CONFIG_HOME when absolute, else ~/.config), which a
// Korean desktop names "~/다운로드", else the home folder's "Downloads";
// nothing when the folder named is not a folder.
std::optional<Path> download_dir();

// The desktop folder, found the same way: XDG_DESKTOP_DIR ("~/바탕화면" on a
// Korean desktop), else the home folder's "Desktop"; nothing when neither is
// a folder.
std::optional<Path> desktop_dir();

// The app folder (ZULTO_VEZAV_HOME overrides it). Never created here.
Path app_dir();

// Whether app_dir() and home() are these folders now. While the environment
// still names them as they were written nothing is built, so a caller that
// asks on every call (the node gateway's login) pays no allocation for it.
bool is_app_dir(const Path& folder);
bool is_home(const Path& folder);

// The app folder joined with a file or sub-folder name.
Path app_file(const std::string& name);

// The file that keeps the owner's choice of the node data folder.
Path choice_file();

// The node data folder the owner chose, while it is an absolute existing folder.
std::optional<Path> saved_datadir();

// The folders where a node usually keeps its data, in order of preference:
// ravend's own default (~/.raven), then ~/.vezav.
std::vector<Path> datadir_candidates();

// Whether a folder holds a node wallet ("wallet.dat", or one in "wallets" or one level below).
bool has_wallet(const Path& folder);

// The node data folder: the saved choice, else the first candidate with a wallet, else the default.
Path vezav_dir();

// Whether a running node holds this folder: the node takes a POSIX record
// lock on its ".lock", which only F_GETLK sees (an flock test would pass
// beside it). The question is asked, never a lock taken: taking one, even
// briefly, would refuse a node starting at that moment.
bool node_holds(const Path& folder);

// Notes the folder the program is starting the node in, so that the folder
// card can name it while that node runs on after another folder is chosen.
void note_node_folder(const Path& folder);

// Whole GiB of the regular files directly inside a folder (0 when unlistable).
std::uint64_t dir_gb(const Path& folder);

// The node data folder status shown on the set-up screens; "node_folder" is
// the folder a running node holds (this one or a candidate), or null.
Json datadir_status();

// Remembers the owner's node data folder; answers the new status or a Korean sentence.
Result<Json> datadir_set(const std::string& path);

// Registers `datadir_status` and `datadir_set`.
void register_commands(lib::Table& table);

}  // namespace paths
