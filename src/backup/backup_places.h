// Where backups go and how a place is named to the owner: the documents
// folder, cloud-synchronised folders, removable drives, the short place texts
// of messages, and the owner's switch for locking drive copies
// ("backup-usb.json"). Everything is recomputed on each call.
//
// On this system drives are the mounts under the drive roots (by default
// "/media/$USER" and "/run/media/$USER"; SABLEWICK_DRIVE_ROOTS, a list split
// by ":", replaces them), read from /proc/self/mountinfo, less the file
// systems that hold "/" and the home folder. A drive is writable when it is
// not mounted read-only and this user may write to it. Cloud folders are the
// usual folders of the home folder, Dropbox's "info.json" and the entries of
// a cloud-storage folder (SABLEWICK_CLOUD_STORAGE, by default
// home/"Library/CloudStorage").
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/core.h"
#include "shell/lib.h"

namespace backup {

struct CloudPlace {
  std::string name;             // the service's display name, or the folder's own
  std::filesystem::path path;   // as found, not canonicalised
};

// Saves {"lock": lock} to "backup-usb.json"; answers it, or the sentence.
Result<Json> usb_lock_set(bool lock);
// {"lock": usb_should_lock()}.
Json usb_lock_read();
// The saved switch; anything but an explicit false reads as true.
bool usb_should_lock();

// Cloud folders in discovery order, each folder once.
std::vector<CloudPlace> cloud_folder_list();
// {"folders": [{"name", "path"}...], "default": {"path", "label", "via"}}.
Json cloud_folders();

// Drive entries {"name", "path", "writable"} in mount order.
Json list_external();
// {"drives": list_external()}.
Json external_drives();

// (label, folder) pairs: the documents folder, the desktop, every cloud
// folder, every drive.
std::vector<std::pair<std::string, std::filesystem::path>> backup_places();

// A path as the owner reads it: "내 서류함/a/b.zip", "Dropbox", or the path.
std::string pretty_place(const std::filesystem::path& path);

// Registers `usb_lock_read`, `usb_lock_set`, `cloud_folders`, `external_drives`: all
// synchronous commands; all but `usb_lock_read` run on a waiting thread.
void register_place_commands(lib::Table& t);

}  // namespace backup
