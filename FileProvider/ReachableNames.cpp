#include "FileProvider/ReachableNames.h"

#include <algorithm>

#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon {

bool ReachableNames::doubtful(const QString& name) {
    return name.contains(QChar::ReplacementCharacter);
}

QCoro::Task<void> ReachableNames::check(const RcloneClient& client, QString folder,
                                        QList<RcloneEntry>& entries, CancellationToken cancel) {
    // Most listings have no such name: nothing to ask.
    QHash<QString, bool> names;  // whether one of that name is a folder
    for (const RcloneEntry& entry : std::as_const(entries)) {
        if (doubtful(entry.name)) {
            names[entry.name] = names.value(entry.name) || entry.isDirectory;
        }
    }
    if (names.isEmpty()) {
        co_return;
    }
    qsizetype leftOut = 0;
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        const QString name = it.key();
        const QString path = Catalog::join(folder, name);
        // A file is looked for alone; a folder takes a listing of its parent.
        std::optional<RcloneEntry> found;
        if (it.value()) {
            found = co_await client.stat(path, cancel);
        } else {
            found = co_await client.statFile(path, cancel);
        }
        checked_.insert(path, found.has_value());
        if (!found) {
            ++leftOut;
            continue;
        }
        // Among several of the name, the one found is the one it reaches.
        const auto first =
            std::find_if(entries.begin(), entries.end(),
                         [&name](const RcloneEntry& entry) { return entry.name == name; });
        *first = *found;
        first->name = name;
        entries.erase(
            std::remove_if(first + 1, entries.end(),
                           [&name](const RcloneEntry& entry) { return entry.name == name; }),
            entries.end());
    }
    if (leftOut > 0 && !logged_.contains(folder)) {
        logged_.insert(folder);
        qCWarning(lcEnumerator,
                  "%lld name(s) in \"%s\" hold bytes that are not UTF-8, which the service "
                  "cannot pass on: not shown",
                  qint64(leftOut), qUtf8Printable(folder));
    }
}

bool ReachableNames::reaches(const QString& path) const {
    if (!doubtful(path)) {
        return true;
    }
    for (qsizetype end = path.indexOf(QChar::ReplacementCharacter); end >= 0;
         end = path.indexOf(QChar::ReplacementCharacter, end + 1)) {
        // The path as far as the end of the name holding it.
        const qsizetype slash = path.indexOf(u'/', end);
        if (!checked_.value(path.left(slash < 0 ? path.size() : slash), false)) {
            return false;
        }
    }
    return true;
}

}  // namespace zephrilon
