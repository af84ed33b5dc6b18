// The app's own files and folders that it cannot use: its folder, the catalog, the folder the
// drives show in and its settings' folder, each made unusable by its mode, its owner or its
// immutable flag. Each says so in one sentence naming it, and the drives that cannot work
// because of it need attention.

#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "App/Text/DisplayPath.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon {

namespace {

// Why this process could not change the file or folder at `path`, as an errno: when it is
// missing, why it could not be made in the nearest folder above it that is there. 0 when
// nothing is in the way. Asked of the system without opening anything (the catalog may be
// open through SQLite here), so that a folder's immutable flag refuses root as well.
int refusal(const QString& path) {
    QFileInfo existing(path);
    while (!existing.exists() && !existing.isRoot()) {
        existing = QFileInfo(existing.path());
    }
    const int wanted = existing.isDir() ? R_OK | W_OK | X_OK : R_OK | W_OK;
    return ::access(QFile::encodeName(existing.filePath()).constData(), wanted) == 0 ? 0 : errno;
}

QString shown(const QString& path) {
    return DisplayPath::display(path, QDir::homePath());
}

// The folder the drive shows at: where its domain is registered, else where it would be.
QString folderOf(const RuntimeConfig::Drive& drive,
                 const QList<FileProviderRegistry::Entry>& registered) {
    for (const FileProviderRegistry::Entry& entry : registered) {
        if (entry.domain.identifier == drive.domainIdentifier) {
            return entry.mountPoint;
        }
    }
    return FileProviderRegistry::mountPointFor(drive.domainIdentifier, drive.displayName,
                                               registered);
}

// Whether the service can read the drive settings file at `path` (or there is none), as
// ConfigEncryption reads it; judged again only once the file changed.
bool driveSettingsRead(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    static QString judged;  // the version of the file last judged
    static bool reads = true;
    const QString version = QStringLiteral("%1 %2 %3 %4")
                                .arg(path)
                                .arg(info.size())
                                .arg(info.lastModified().toMSecsSinceEpoch())
                                .arg(info.metadataChangeTime().toMSecsSinceEpoch());
    if (version != judged) {
        judged = version;
        reads = info.isFile() && ConfigEncryption::remotes().has_value();
    }
    return reads;
}

}  // namespace

bool AppModel::checkFiles() {
    QList<FilesProblem> found;
    QStringList reasons;  // for the log: what refused each, and why
    const auto note = [&](const QString& path, int error, FilesProblem problem) {
        reasons.append(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
        found.append(std::move(problem));
    };
    QStringList everyDrive;
    for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
        everyDrive.append(drive.domainIdentifier);
    }

    // The container holds the drive list, the catalog and what the hosts share with the app:
    // without it no drive works (the catalog then fails too, and says nothing more).
    const QString container = Paths::join(Paths::dataHome(), QLatin1String(Paths::appGroupName));
    if (const int error = container.isEmpty() ? 0 : refusal(container)) {
        note(container, error,
             {QStringLiteral("Zephrilon cannot write to its folder %1, so your drives cannot "
                             "work.")
                  .arg(shown(container)),
              everyDrive, Health::attention(QStringLiteral("Cannot write Zephrilon's folder"))});
    } else if (const QString catalog = Catalog::defaultURL();
               !catalog.isEmpty() && QFileInfo::exists(catalog)) {
        // Every drive's folders are listed through it. Something else in its place (a folder)
        // passes the check of its mode, but neither the app nor a host can open it.
        const int error = QFileInfo(catalog).isFile() ? refusal(catalog) : EISDIR;
        if (error != 0) {
            note(catalog, error,
                 {QStringLiteral("Zephrilon cannot open its file list %1, so your drives cannot "
                                 "show their files.")
                      .arg(shown(catalog)),
                  everyDrive, Health::attention(QStringLiteral("Cannot open the file list"))});
        }
    }

    // The service reads every drive's account from its settings file; one it cannot read is
    // never written over, and named.
    if (const QString driveSettings = DaemonPaths::rcloneConfigURL();
        !driveSettings.isEmpty() && !driveSettingsRead(driveSettings)) {
        note(driveSettings, EILSEQ,
             {QStringLiteral("Zephrilon cannot read its drive settings file %1, so your drives "
                             "cannot be reached.")
                  .arg(shown(driveSettings)),
              everyDrive, Health::attention(QStringLiteral("Cannot read the drive settings"))});
    }

    // A drive whose folder is there mounts over it; one whose folder is missing needs it made.
    const QString cloudStorage = Paths::cloudStorage();
    if (const int error = cloudStorage.isEmpty() ? 0 : refusal(cloudStorage)) {
        const QList<FileProviderRegistry::Entry> registered = FileProviderRegistry::read();
        QStringList folderless;
        for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
            if (!QFileInfo(folderOf(drive, registered)).isDir()) {
                folderless.append(drive.domainIdentifier);
            }
        }
        if (!folderless.isEmpty()) {
            note(cloudStorage, error,
                 {QStringLiteral("Zephrilon cannot make your drives' folders in %1, so they "
                                 "cannot be opened.")
                      .arg(shown(cloudStorage)),
                  folderless, Health::attention(QStringLiteral("Cannot make the drive's folder"))});
        }
    }

    // Settings that cannot be saved keep no drive from working.
    const QString settings = Paths::configFolder();
    int settingsError = settings.isEmpty() ? 0 : refusal(settings);
    if (settingsError == 0 && QFileInfo::exists(Defaults::fileURL())) {
        settingsError = refusal(Defaults::fileURL());
    }
    if (settingsError != 0) {
        note(settings, settingsError,
             {QStringLiteral("Zephrilon cannot save its settings in %1.").arg(shown(settings)),
              {},
              {}});
    }

    if (found == filesProblems_) {
        return false;
    }
    if (found.isEmpty()) {
        qCInfo(lcModel, "the app's own files can be used again");
    }
    // Each once: a problem whose drives change is no news.
    for (qsizetype index = 0; index < found.size(); ++index) {
        const QString& notice = found[index].notice;
        if (std::none_of(filesProblems_.cbegin(), filesProblems_.cend(),
                         [&](const FilesProblem& known) { return known.notice == notice; })) {
            qCWarning(lcModel, "cannot use %s", qUtf8Printable(reasons[index]));
        }
    }
    // The drives no problem holds any longer are mounted now, not at the next start.
    QStringList freed;
    for (const FilesProblem& known : std::as_const(filesProblems_)) {
        for (const QString& identifier : known.drives) {
            if (std::none_of(found.cbegin(), found.cend(), [&](const FilesProblem& problem) {
                    return problem.drives.contains(identifier);
                })) {
                freed.append(identifier);
            }
        }
    }
    filesProblems_ = std::move(found);
    emit filesProblemsChanged();
    if (!freed.isEmpty()) {
        mountFreed(std::move(freed));
    }
    return true;
}

QCoro::Task<void> AppModel::mountFreed(QStringList domainIdentifiers) {
    const QPointer<AppModel> self(this);
    const QList<RuntimeConfig::Drive> drives = drives_;
    for (const RuntimeConfig::Drive& drive : drives) {
        if (!domainIdentifiers.contains(drive.domainIdentifier)) {
            continue;
        }
        try {
            co_await FileProviderManager::add(driveDomain(drive));
        } catch (const FileProviderManagerError& error) {
            qCWarning(lcModel, "could not register %s again: %s", qUtf8Printable(drive.displayName),
                      qUtf8Printable(error.description()));
        }
        if (!self) {
            co_return;
        }
    }
    co_await refreshHealth();
}

}  // namespace zephrilon
