#include <QFile>
#include <QStringDecoder>
#include <QUuid>
#include <algorithm>

#include "App/Engine/ChangePoller.h"
#include "App/Model/AppError.h"
#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"
#include "Shared/Config/AppGroup.h"

namespace zephrilon {

namespace {

const QString couldNotUndo = QStringLiteral("Could not undo that: ");

// The text of a backup in the container's "undo" folder; nothing when there is no such file
// or it is not UTF-8.
std::optional<QString> backupText(const std::optional<QString>& name) {
    const auto container = AppGroup::containerURL();
    if (!name || !container) {
        return std::nullopt;
    }
    QFile file(*container + u'/' + QLatin1String(UndoJournal::backupFolderName) + u'/' + *name);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError() || file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

QCoro::Task<bool> AppModel::moveBack(UndoEntry entry, RuntimeConfig::Drive drive) {
    const auto source =
        std::find_if(drives_.cbegin(), drives_.cend(), [&](const RuntimeConfig::Drive& candidate) {
            return entry.sourceDomain && candidate.domainIdentifier == *entry.sourceDomain;
        });
    if (!entry.sourcePath || source == drives_.cend()) {
        setLastError(QStringLiteral("The drive it came from is no longer connected."));
        co_return false;
    }
    const RuntimeConfig::Drive from = *source;
    const auto item = agentItem(drive, entry.path);
    if (!item) {
        setLastError(QStringLiteral("That file is no longer where it was moved to."));
        co_return false;
    }
    // A file that has since taken the original's place is never overwritten.
    if (co_await agentStat(from, *entry.sourcePath)) {
        setLastError(couldNotUndo + occupiedText(item->name, from.displayName));
        co_return false;
    }
    const QString sourcePath = *entry.sourcePath;
    const qsizetype slash = sourcePath.lastIndexOf(u'/');
    // Named, not written into the call: GCC 12 destroys a temporary made by a conditional
    // inside a co_await expression twice.
    const QString folder = slash < 0 ? QString() : sourcePath.left(slash);
    const TransferOutcome outcome =
        co_await transferBetweenDrives(*item, drive, from, folder, true);
    switch (outcome.result) {
        case TransferOutcome::Result::succeeded:
            co_return true;
        case TransferOutcome::Result::notStarted:
            throw AppError::message(QStringLiteral("Zephrilon is not ready."));
        case TransferOutcome::Result::failed:
            break;
    }
    // The notice names the file before its reason.
    const QString notice = outcome.notice.value_or(QString());
    const QString separator = QStringLiteral(" did not transfer: ");
    const qsizetype reason = notice.indexOf(separator);
    setLastError(couldNotUndo + (reason < 0 ? notice : notice.mid(reason + separator.size())));
    co_return false;
}

QString AppModel::occupiedText(const QString& name, const QString& driveName) {
    return QStringLiteral("There is already a file named %1 in that folder on %2.")
        .arg(name, driveName);
}

QCoro::Task<void> AppModel::undo(UndoEntry entry) {
    const auto found =
        std::find_if(drives_.cbegin(), drives_.cend(), [&](const RuntimeConfig::Drive& drive) {
            return drive.domainIdentifier == entry.driveDomain;
        });
    if (found == drives_.cend()) {
        setLastError(entry.drive + QStringLiteral(" is no longer connected."));
        co_return;
    }
    const RuntimeConfig::Drive drive = *found;

    try {
        switch (entry.action) {
            case UndoEntry::Action::wrote:
                if (entry.createdFile) {
                    co_await agentDelete(drive, entry.path);
                    break;
                }
                if (const auto text = backupText(entry.backupFile)) {
                    co_await agentWrite(drive, entry.path, *text);
                    break;
                }
                setLastError(QStringLiteral(
                    "The previous contents were not kept, so this cannot be put back."));
                co_return;
            case UndoEntry::Action::copied:
                co_await agentDelete(drive, entry.path);
                break;
            case UndoEntry::Action::moved:
                if (!co_await moveBack(entry, drive)) {
                    co_return;
                }
                break;
        }
    } catch (const std::exception& error) {
        setLastError(couldNotUndo + ErrorDescription::of(error));
        co_return;
    }

    undoJournal_.markUndone(entry.id);
    emit undoJournalChanged();
    persistUndoJournal();
    recordAudit({QUuid::createUuid(), QDateTime::currentDateTimeUtc(), QStringLiteral("undo"),
                 entry.drive, QStringLiteral("reversed: ") + entry.summary(), true});
    const QList<RuntimeConfig::Drive> watched = poller_->drives();
    for (const RuntimeConfig::Drive& each : watched) {
        co_await poller_->poll(each);
    }
}

}  // namespace zephrilon
