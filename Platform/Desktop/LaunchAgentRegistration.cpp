/*
 * Saves and loads a launch agent's registration as one compact JSON object, and checks whether the
 * supervisor it names is still running or still holds its session, telling it apart from a reused
 * pid by its start time.
 */
#include "Platform/Desktop/LaunchAgentRegistration.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/ProcessTable.h"

namespace zephrilon {

std::optional<LaunchAgentRegistration> LaunchAgentRegistration::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Input that is not a JSON object gives an empty object: every field then reads empty or zero,
    // and the empty id check below rejects it.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    LaunchAgentRegistration registration{
        object.value(QStringLiteral("id")).toString(),
        object.value(QStringLiteral("pid")).toInteger(),
        quint64(object.value(QStringLiteral("startTime")).toInteger()),
        object.value(QStringLiteral("settings")).toString(),
        object.value(QStringLiteral("autostartEntry")).toString()};
    if (registration.id.isEmpty()) {
        return std::nullopt;
    }
    return registration;
}

void LaunchAgentRegistration::write(const QString& path) const {
    const QJsonObject object{{QStringLiteral("id"), id},
                             {QStringLiteral("pid"), pid},
                             {QStringLiteral("startTime"), qint64(startTime)},
                             {QStringLiteral("settings"), settings},
                             {QStringLiteral("autostartEntry"), autostartEntry}};
    // startTime is stored as qint64, the JSON integer type, and read() casts it back to quint64.
    AtomicFile::writePrivate(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool LaunchAgentRegistration::isAlive() const {
    return ProcessTable::isAlive(pid, startTime);
}

bool LaunchAgentRegistration::ownsSession() const {
    const auto leader = ProcessTable::status(pid);
    // When no process has this pid, the leftover session is still ours; a live process counts only
    // if its start time matches.
    return pid > 0 && (!leader || leader->startTime == startTime);
}

}  // namespace zephrilon
