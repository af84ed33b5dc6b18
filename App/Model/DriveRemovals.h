#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

// The drive removals the user confirmed, kept in the container's "removals.json" from before
// the first step of each until its last is done, so that a removal cut short (the app killed,
// the service away) is finished at the next start rather than leaving half a drive.
struct DriveRemovals {
    static constexpr const char* fileName = "removals.json";

    struct Entry {
        RuntimeConfig::Drive drive;
        // The drive's unsent changes and recovered content are kept aside, not deleted.
        bool keepUnsent = true;

        bool operator==(const Entry&) const = default;
    };

    // {"entries":[…]}, compact.
    static QByteArray encode(const QList<Entry>& entries);
    // An entry that does not decode is left out (and logged). Throws DecodingError when the
    // bytes are not an object with an "entries" array.
    static QList<Entry> decode(const QByteArray& bytes);
    // The container's file; empty when there is none, and when it does not decode, in which
    // case it is set aside first.
    static QList<Entry> load();

    // Puts `entry` in the file in place of the entry of its drive, or after the others. False
    // when the file could not be written.
    static bool record(const Entry& entry);
    // Takes the entry of that domain off the file.
    static void remove(const QString& domainIdentifier);
};

}  // namespace zephrilon
