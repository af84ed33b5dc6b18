#pragma once

#include <QString>
#include <optional>

namespace zephrilon::DriveFolders {

// The folders of this computer a drive may not show: the one the drives are mounted in
// (~/CloudStorage), and those where the app and its drives' hosts keep their own data and
// caches. A drive over one of them, over a folder inside one, or over a folder that holds one
// would show the drives again inside itself, or serve the files the app runs on; a duplicate
// "copy" found there is the very file another drive holds.

// `path` (absolute) cleaned, with every link resolved, also where its last parts do not exist:
// the deepest part that exists is resolved and the rest follows it.
QString resolved(const QString& path);

// Whether `path` is `folder` or lies inside it; both as given, whole segments only.
bool within(const QString& path, const QString& folder);

// Why a drive may not show the absolute folder `folder` of this computer: one sentence saying
// whether it is, lies inside or holds which of the folders above. Compared as written first, so
// that a folder inside a drive's mount is refused without asking the drive, then with links
// resolved. None when the drive may show it.
std::optional<QString> refusal(const QString& folder);

// Where the absolute path (links resolved) lies in the drives' own folder: the domain whose mount
// holds it and the path inside that drive ("" for the drive's top). None when it lies outside
// the drives' folder; a path inside it that no registered drive's mount holds (the folder
// itself, or a mount of a drive no longer registered) has an empty domain.
struct MountedPath {
    QString domainIdentifier;
    QString path;
};
std::optional<MountedPath> throughMount(const QString& path);

}  // namespace zephrilon::DriveFolders
