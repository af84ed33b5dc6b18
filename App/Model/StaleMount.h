#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace zephrilon {

// The folder a drive shows as is ~/CloudStorage/Zephrilon-<name>. A folder of that name that
// outlived its domain stands in the way of adding the domain again; these functions find it and
// move it out of the way.
namespace StaleMount {

// What happened to a leftover folder; the path is where it went.
struct Relocation {
    enum class Case { trashed, movedAside, renamed };

    Case kind;
    QString path;

    // One phrase for the user.
    QString explanation() const;

    bool operator==(const Relocation&) const = default;
};

// A relocation that failed all three ways; the text is the last way's reason.
class RelocationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString description() const { return QString::fromUtf8(what()); }
};

// The first entry of `root` (default ~/CloudStorage), in listing order, named "Zephrilon-"
// followed by a text that normalises to the display name's normal form (lower-cased, only
// letters and digits kept). None when the root cannot be listed or nothing matches.
std::optional<QString> folder(const QString& displayName,
                              const std::optional<QString>& root = std::nullopt);

// Moves the folder to the trash, else into the support folder's "replaced-mounts" under its name,
// a space and the UTC date, else renames it beside itself to "<name> (replaced <date>)". A move
// never replaces what lies at its target. A dead FUSE mount at the folder is detached first.
// Throws RelocationError when all three ways fail.
Relocation relocate(const QString& folder);

}  // namespace StaleMount
}  // namespace zephrilon
