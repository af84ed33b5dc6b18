#pragma once

#include <qcoro/qcorotask.h>

#include "Shared/Rclone/RcloneClient.h"

// Whether the settings of an encrypted (crypt) remote open files written before: rclone does not
// encrypt anew, so files written under other settings no longer read, and a folder written
// under other settings looks empty or unreadable.
namespace zephrilon::CryptKeys {

// Whether `tried` reads what `current` shows: every name of its top folder, and the first bytes
// of one file found beneath it (searched for folder by folder, for a bounded time) alike. True
// for a drive with nothing in it, or with no file however deep; false when the search ends
// before it finds a file or lists everything. The failures of `current` pass on; those of
// `tried` are its answer.
QCoro::Task<bool> readsAlike(RcloneClient current, RcloneClient tried);

// Whether `tried`, a crypt remote over the folder `storage`, opens what that folder holds: a
// name for each of its top items, and the first bytes of one file found beneath (as above).
// True for an empty or missing folder. The failures of `storage` pass on.
QCoro::Task<bool> opensFolder(RcloneClient storage, RcloneClient tried);

}  // namespace zephrilon::CryptKeys
