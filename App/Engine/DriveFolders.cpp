#include "App/Engine/DriveFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include "App/Text/DisplayPath.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

namespace zephrilon::DriveFolders {

namespace {

// A folder no drive may show, as written, and what the refusal says of it.
struct KeptFolder {
    QString folder;
    QString role;         // follows the folder's name
    QString consequence;  // what a drive over it would do
};

// The drives' folder first: a folder that holds it and the app's data (the home folder) is
// refused for the drives; then the app's data by the name the user knows best.
QList<KeptFolder> keptFolders() {
    const QString mounts = QStringLiteral("where your drives appear");
    const QString showsAgain =
        QStringLiteral("a drive over it would show your drives' files a second time");
    const QString data = QStringLiteral("where Zephrilon keeps its own data");
    const QString runsOn =
        QStringLiteral("a drive over it would show and change the files the app runs on");
    QList<KeptFolder> kept{
        {Paths::cloudStorage(), mounts, showsAgain},
        {Paths::supportFolder(), data, runsOn},
        {Paths::join(Paths::dataHome(), QLatin1String(Paths::appGroupName)), data, runsOn},
        {FileProviderRegistry::folder(), data, runsOn},
        {Paths::configFolder(), data, runsOn},
    };
    kept.removeIf([](const KeptFolder& folder) { return folder.folder.isEmpty(); });
    return kept;
}

enum class Relation { is, inside, holds };

std::optional<Relation> relation(const QString& folder, const QString& kept) {
    if (folder == kept) {
        return Relation::is;
    }
    if (within(folder, kept)) {
        return Relation::inside;
    }
    if (within(kept, folder)) {
        return Relation::holds;
    }
    return std::nullopt;
}

QString sentence(Relation relation, const KeptFolder& kept) {
    const QString name = DisplayPath::display(kept.folder, Paths::home());
    QString lead;
    switch (relation) {
        case Relation::is:
            lead = QStringLiteral("This is %1");
            break;
        case Relation::inside:
            lead = QStringLiteral("This folder lies inside %1");
            break;
        case Relation::holds:
            lead = QStringLiteral("This folder holds %1");
            break;
    }
    return lead.arg(name) + QStringLiteral(", ") + kept.role + QStringLiteral(": ") +
           kept.consequence + u'.';
}

// What follows `folder` in `path` ("" for the folder itself); none when it lies elsewhere.
std::optional<QString> remainder(const QString& path, const QString& folder) {
    if (folder.isEmpty() || !within(path, folder)) {
        return std::nullopt;
    }
    return path.mid(folder.size()).section(u'/', 0, -1, QString::SectionSkipEmpty);
}

// The folder, written and resolved: a path may have come either way.
QStringList bothForms(const QString& folder) {
    const QString real = resolved(folder);
    return real == folder ? QStringList{folder} : QStringList{folder, real};
}

}  // namespace

QString resolved(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QString existing = clean;
    QStringList rest;
    while (!existing.isEmpty()) {
        const QString real = QFileInfo(existing).canonicalFilePath();
        if (!real.isEmpty()) {
            return rest.isEmpty() ? real : QDir::cleanPath(real + u'/' + rest.join(u'/'));
        }
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash < 0 || existing == QLatin1String("/")) {
            break;
        }
        rest.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    return clean;
}

bool within(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/")) {
        return path.startsWith(u'/');
    }
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == u'/');
}

std::optional<QString> refusal(const QString& folder) {
    const QList<KeptFolder> kept = keptFolders();
    const QString written = QDir::cleanPath(folder);
    for (const KeptFolder& each : kept) {
        if (const auto found = relation(written, QDir::cleanPath(each.folder))) {
            return sentence(*found, each);
        }
    }
    const QString real = resolved(written);
    for (const KeptFolder& each : kept) {
        if (const auto found = relation(real, resolved(each.folder))) {
            return sentence(*found, each);
        }
    }
    return std::nullopt;
}

std::optional<MountedPath> throughMount(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    bool inMounts = false;
    for (const QString& root : bothForms(Paths::cloudStorage())) {
        inMounts = inMounts || remainder(clean, root).has_value();
    }
    if (!inMounts) {
        return std::nullopt;
    }
    for (const FileProviderRegistry::Entry& entry : FileProviderRegistry::read()) {
        if (entry.mountPoint.isEmpty()) {
            continue;
        }
        // The mount's own folder is named, not resolved: that would ask its drive.
        const QFileInfo mount(entry.mountPoint);
        for (const QString& parent : bothForms(mount.path())) {
            if (const auto inside = remainder(clean, parent + u'/' + mount.fileName())) {
                return MountedPath{entry.domain.identifier, *inside};
            }
        }
    }
    return MountedPath{};
}

}  // namespace zephrilon::DriveFolders
