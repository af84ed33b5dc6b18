/*
 * Runs a background agent described by a property-list definition under a separate supervisor
 * program, and keeps two files for it: a registration in the support folder and an XDG autostart
 * entry that starts the supervisor again at login. LaunchAgentDefinition::read parses the
 * definition. registerAgent first ends any earlier registration, writes both files, starts the
 * supervisor detached, then rewrites the registration with its pid and start time. status,
 * settings and processIds read the registration anew on every call. unregisterAgent removes the
 * files before signalling, then waits for the supervisor's session to empty, escalating to
 * SIGKILL.
 */
#include "Platform/Desktop/LaunchAgent.h"

#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QXmlStreamReader>
#include <chrono>

#include "Platform/Core/Async.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Core/SecureRandom.h"
#include "Platform/Desktop/AutostartEntry.h"
#include "Platform/Desktop/LaunchAgentRegistration.h"

namespace zephrilon {

namespace {

using Clock = std::chrono::steady_clock;

// Marked noreturn so that callers can use it on paths that would otherwise need a return value.
[[noreturn]] void fail(LaunchAgentError::Case kind, const QString& sentence) {
    throw LaunchAgentError(kind, sentence);
}

// Reads one value of a property list: a string, a boolean, an integer, an array of strings or
// a dictionary of them. Anything else (reals, dates, data) is skipped and gives a null variant.
QVariant readValue(QXmlStreamReader& xml) {
    // Each branch leaves the reader past the element's end tag, so the caller's next
    // readNextStartElement lands on the following sibling.
    const QStringView name = xml.name();
    if (name == u"string") {
        return xml.readElementText();
    }
    // <true/> and <false/> are empty elements; skipping consumes their end.
    if (name == u"true" || name == u"false") {
        const bool value = name == u"true";
        xml.skipCurrentElement();
        return value;
    }
    if (name == u"integer") {
        bool ok = false;
        const qlonglong value = xml.readElementText().trimmed().toLongLong(&ok);
        // A non-numeric integer gives a null variant, whose toLongLong is 0, so an ExitTimeOut
        // like that is ignored.
        return ok ? QVariant(value) : QVariant();
    }
    // Each item becomes a string: <integer>5</integer> gives "5", and a nested dict or array gives
    // an empty string.
    if (name == u"array") {
        QStringList items;
        while (xml.readNextStartElement()) {
            const QVariant item = readValue(xml);
            items.append(item.toString());
        }
        return items;
    }
    // A key is kept only until its value is read, and a value with no key before it is stored
    // under an empty key.
    if (name == u"dict") {
        QVariantMap items;
        QString key;
        while (xml.readNextStartElement()) {
            if (xml.name() == u"key") {
                key = xml.readElementText();
                continue;
            }
            items.insert(key, readValue(xml));
            key.clear();
        }
        return items;
    }
    // Unknown elements are skipped whole, so their nested content cannot be mistaken for keys.
    xml.skipCurrentElement();
    return {};
}

// Sends the signal to every live process of the session.
void signalSession(qint64 session, int number) {
    // The result of kill is not checked, because members may exit between the listing and the
    // signal.
    for (const qint64 member : ProcessTable::sessionMembers(session)) {
        ::kill(pid_t(member), number);
    }
}

// Awaits the end of every process of the session, polling; true when they are gone in time.
QCoro::Task<bool> sessionEnds(qint64 session, std::chrono::milliseconds limit) {
    // A steady clock, so a change to the wall clock does not shorten or stretch the wait.
    const auto deadline = Clock::now() + limit;
    while (!ProcessTable::sessionMembers(session).isEmpty()) {
        if (Clock::now() >= deadline) {
            co_return false;
        }
        // Polls every 20 ms. The token passed is a fresh one that nothing cancels.
        co_await sleepFor(std::chrono::milliseconds(20), CancellationToken());
    }
    co_return true;
}

}  // namespace

LaunchAgentDefinition LaunchAgentDefinition::read(const QString& path) {
    QFile file(path);
    // Any failure to open, not only absence, is reported as notFound.
    if (!file.open(QIODevice::ReadOnly)) {
        fail(LaunchAgentError::Case::notFound,
             QStringLiteral("The background agent %1 was not found.")
                 .arg(QFileInfo(path).fileName()));
    }
    LaunchAgentDefinition definition;
    definition.folder = QFileInfo(path).absolutePath();
    QXmlStreamReader xml(&file);
    // Without a top-level <plist><dict>, no key is read, the label stays empty and the check below
    // reports the definition as damaged.
    if (xml.readNextStartElement() && xml.name() == u"plist" && xml.readNextStartElement() &&
        xml.name() == u"dict") {
        QString key;
        while (xml.readNextStartElement()) {
            if (xml.name() == u"key") {
                key = xml.readElementText();
                continue;
            }
            const QVariant value = readValue(xml);
            // Keys other than these are read and then ignored.
            if (key == u"Label") {
                definition.label = value.toString();
            } else if (key == u"Name") {
                definition.name = value.toString();
            } else if (key == u"ProgramArguments") {
                definition.programArguments = value.toStringList();
            } else if (key == u"EnvironmentVariables") {
                const QVariantMap variables = value.toMap();
                for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
                    definition.environmentVariables.insert(it.key(), it.value().toString());
                }
            } else if (key == u"KeepAlive") {
                // The dict form always means keep alive, with SuccessfulExit optional; any other
                // value is read as a boolean.
                if (value.typeId() == QMetaType::QVariantMap) {
                    const QVariantMap conditions = value.toMap();
                    definition.keepAlive = true;
                    if (conditions.contains(QStringLiteral("SuccessfulExit"))) {
                        definition.successfulExit =
                            conditions.value(QStringLiteral("SuccessfulExit")).toBool();
                    }
                } else {
                    definition.keepAlive = value.toBool();
                }
            } else if (key == u"ExitTimeOut" && value.toLongLong() > 0) {
                definition.exitTimeout = std::chrono::seconds(value.toLongLong());
            }
            key.clear();
        }
    }
    if (definition.name.isEmpty()) {
        definition.name = definition.label;
    }
    // The label names the autostart entry's file.
    const bool labelNamesAFile = !definition.label.isEmpty() && !definition.label.contains('/') &&
                                 !definition.label.startsWith('.');
    // A parse error fails the whole read, even when every needed key came before it.
    if (xml.hasError() || !labelNamesAFile || definition.programArguments.isEmpty()) {
        fail(LaunchAgentError::Case::damaged,
             QStringLiteral("The background agent %1 is damaged.").arg(QFileInfo(path).fileName()));
    }
    return definition;
}

bool LaunchAgentDefinition::restartsAfter(bool successful) const {
    // Example: keepAlive with SuccessfulExit false restarts after a failed exit (false == false)
    // but not after a successful one. Without SuccessfulExit, it restarts after any exit.
    return keepAlive && (!successfulExit || *successfulExit == successful);
}

LaunchAgent::LaunchAgent(QString plistName) : plistName_(std::move(plistName)) {}

LaunchAgent::LaunchAgent(QString plistName, QString definitionFolder)
    : plistName_(std::move(plistName)), definitionFolder_(std::move(definitionFolder)) {}

QString LaunchAgent::definitionPath() const {
    // An empty definitionFolder_ means the app's resources folder.
    return (definitionFolder_.isEmpty() ? Paths::resourcesFolder() : definitionFolder_) + '/' +
           plistName_;
}

QString LaunchAgent::registrationPath() const {
    return Paths::join(Paths::supportFolder(),
                       QStringLiteral("LaunchAgents/") + plistName_ + QStringLiteral(".json"));
}

// Empty when the definition cannot be read; unregisterAgent then removes no entry by this route.
QString LaunchAgent::autostartEntryPath() const {
    try {
        return AutostartEntry::path(LaunchAgentDefinition::read(definitionPath()).label);
    } catch (const LaunchAgentError&) {
        return {};
    }
}

QString LaunchAgent::logPath() const {
    return Paths::join(Paths::supportFolder(),
                       QStringLiteral("LaunchAgents/") + plistName_ + QStringLiteral(".log"));
}

// A registration whose process is gone counts as not registered, or as not found once the
// definition file is missing too.
LaunchAgent::Status LaunchAgent::status() const {
    const auto registration = LaunchAgentRegistration::read(registrationPath());
    if (registration && registration->isAlive()) {
        return Status::enabled;
    }
    if (!QFileInfo(definitionPath()).isFile()) {
        return Status::notFound;
    }
    return Status::notRegistered;
}

QCoro::Task<void> LaunchAgent::registerAgent(QString settings) {
    // An enabled agent keeps its running program and the settings it was registered with.
    if (status() == Status::enabled) {
        co_return;
    }
    const QString definition = definitionPath();
    const QString path = registrationPath();
    // A stale registration may have left its program running; end it first.
    co_await unregisterAgent();
    // A definition that fails to read throws here, after the old registration was already ended.
    const LaunchAgentDefinition read = LaunchAgentDefinition::read(definition);
    const QString& label = read.label;

    const QString supervisor = Paths::helperProgram(QStringLiteral("zephrilon-launchagent"));
    if (!QFileInfo(supervisor).isExecutable()) {
        fail(LaunchAgentError::Case::cannotStart,
             QStringLiteral("The background agent supervisor is missing. Reinstall Zephrilon."));
    }
    // An empty path is reported as a missing home.
    if (path.isEmpty()) {
        fail(LaunchAgentError::Case::cannotStart,
             QStringLiteral("The background agent could not be registered: HOME does not name "
                            "a home folder."));
    }
    if (!Paths::ensurePrivateFolder(QFileInfo(path).absolutePath())) {
        fail(LaunchAgentError::Case::cannotStart,
             QStringLiteral("The background agent could not be registered: cannot create %1.")
                 .arg(QFileInfo(path).absolutePath()));
    }
    // The supervisor runs only while the file names its registration id, so the file is
    // written before it starts and completed once its pid is known. At login the autostart
    // entry starts the supervisor with the same arguments.
    LaunchAgentRegistration registration{QString::fromLatin1(SecureRandom::bytes(16).toHex()), 0, 0,
                                         settings, AutostartEntry::path(label)};
    // The same arguments the autostart entry gives the supervisor at login, after the program
    // path.
    const QStringList arguments{definition, path, registration.id};
    try {
        registration.write(path);
        AutostartEntry::write(registration.autostartEntry, read.name,
                              QStringList{supervisor} + arguments);
    } catch (const AtomicFileError& error) {
        // If either write fails, the registration file is removed, so no half-registered agent
        // remains.
        QFile::remove(path);
        fail(LaunchAgentError::Case::cannotStart,
             QStringLiteral("The background agent could not be registered: %1")
                 .arg(QString::fromUtf8(error.what())));
    }

    QProcess process;
    process.setProgram(supervisor);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    // Detached, so the supervisor outlives this QProcess and the app.
    const bool started = process.startDetached(&pid);
    // The supervisor must still be in the process table to count as started; its start time is
    // stored alongside the pid.
    const auto supervisorStatus = started ? ProcessTable::status(pid) : std::nullopt;
    if (!supervisorStatus) {
        QFile::remove(path);
        QFile::remove(registration.autostartEntry);
        fail(LaunchAgentError::Case::cannotStart,
             QStringLiteral("The background agent could not be started."));
    }
    registration.pid = pid;
    registration.startTime = supervisorStatus->startTime;
    try {
        // If this write fails, the running supervisor is sent SIGTERM, and both files are removed.
        registration.write(path);
    } catch (const AtomicFileError& error) {
        ::kill(pid_t(pid), SIGTERM);
        QFile::remove(path);
        QFile::remove(registration.autostartEntry);
        fail(LaunchAgentError::Case::cannotStart,
             QStringLiteral("The background agent could not be registered: %1")
                 .arg(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<void> LaunchAgent::unregisterAgent() {
    const QString name = plistName_;
    const QString path = registrationPath();
    const auto registration = LaunchAgentRegistration::read(path);
    // Without its file the supervisor stops at its next check, even if the signal is lost.
    QFile::remove(path);
    // The recorded entry path is preferred because the definition may be gone; otherwise the path
    // is derived from the label.
    const QString entry = registration && !registration->autostartEntry.isEmpty()
                              ? registration->autostartEntry
                              : autostartEntryPath();
    if (!entry.isEmpty()) {
        QFile::remove(entry);
    }
    // Without a registration that owns a session, there is nothing to signal; the files are
    // already gone.
    if (!registration || !registration->ownsSession()) {
        co_return;
    }
    const qint64 session = registration->pid;
    // The supervisor gives its program the definition's exit time-out before it kills it.
    std::chrono::seconds exitTimeout = LaunchAgentDefinition().exitTimeout;
    try {
        exitTimeout = LaunchAgentDefinition::read(definitionPath()).exitTimeout;
    } catch (const LaunchAgentError&) {
        // Gone with the agent's files: the default.
    }
    // A live supervisor is signalled alone so that it stops its own program. Otherwise every
    // remaining member of the session is signalled.
    if (registration->isAlive()) {
        // The supervisor stops its program, then itself. A stopped supervisor is woken to do so.
        ::kill(pid_t(session), SIGTERM);
        ::kill(pid_t(session), SIGCONT);
    } else if (!ProcessTable::sessionMembers(session).isEmpty()) {
        // A supervisor that died left its program running, where nobody else will stop it.
        qCInfo(lcAgent, "ending what the stopped agent %s left running", qUtf8Printable(name));
        signalSession(session, SIGTERM);
        signalSession(session, SIGCONT);
    }
    // For example, an ExitTimeOut of 10 s gives up to 15 s, then SIGKILL and up to 5 s more before
    // cannotStop is thrown.
    if (co_await sessionEnds(session, exitTimeout + std::chrono::seconds(5))) {
        co_return;
    }
    qCWarning(lcAgent, "the agent %s did not stop in time; killing it", qUtf8Printable(name));
    signalSession(session, SIGKILL);
    if (!co_await sessionEnds(session, std::chrono::seconds(5))) {
        fail(LaunchAgentError::Case::cannotStop,
             QStringLiteral("The background agent %1 could not be stopped.").arg(name));
    }
}

QString LaunchAgent::settings() const {
    const auto registration = LaunchAgentRegistration::read(registrationPath());
    // Empty when there is no registration.
    return registration ? registration->settings : QString();
}

QList<qint64> LaunchAgent::processIds() const {
    const auto registration = LaunchAgentRegistration::read(registrationPath());
    // Only while the supervisor is alive; the session listed is the one its pid leads.
    if (!registration || !registration->isAlive()) {
        return {};
    }
    return ProcessTable::sessionMembers(registration->pid);
}

}  // namespace zephrilon
