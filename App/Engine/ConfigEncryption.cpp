#include "App/Engine/ConfigEncryption.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <algorithm>
#include <optional>

#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneConfigCrypt.h"
#include "Shared/Secrets/Secrets.h"

namespace zephrilon::ConfigEncryption {

namespace {

const QString missingService =
    QStringLiteral("The background service is missing. Reinstall Zephrilon.");
const QString noPassword = QStringLiteral("No configuration password available.");
const QString notEncrypted = QStringLiteral("The configuration could not be encrypted.");
const QString unreadable = QStringLiteral("The configuration does not read.");

// A resource of the app, or nothing when the app has no resources folder. Whether the file
// itself exists is left to running it.
std::optional<QString> binary(const QString& name) {
    const QString folder = Paths::resourcesFolder();
    if (!QFileInfo(folder).isDir()) {
        return std::nullopt;
    }
    return folder + '/' + name;
}

// Runs the program with the app's environment plus `environment`, its output discarded (to
// the null device, so a talkative child cannot block). Returns its exit status, or -1 when it
// cannot be started or does not exit normally.
int run(const QString& program, const QStringList& arguments,
        const QMap<QString, QString>& environment) {
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        variables.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(variables);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        qCCritical(lcConfig, "could not run %s", qUtf8Printable(QFileInfo(program).fileName()));
        return -1;
    }
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

QString passwordCommand(const QString& program) {
    QString quoted = program;
    quoted.replace('"', QStringLiteral("\"\""));
    return '"' + quoted + '"';
}

std::optional<QList<Remote>> remotes() {
    QFile file(DaemonPaths::rcloneConfigURL());
    if (!file.exists()) {
        return QList<Remote>();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray plain = file.readAll();
    if (RcloneConfigCrypt::isEncrypted(plain)) {
        std::optional<QString> password;
        try {
            password = Secrets::read(Secrets::Key::configPassword);
        } catch (const std::exception&) {
        }
        std::optional<QByteArray> opened =
            password ? RcloneConfigCrypt::decrypt(plain, *password) : std::nullopt;
        if (!opened) {
            return std::nullopt;
        }
        plain = std::move(*opened);
    }
    // rclone's INI: "[name]" opens a remote's section, "key = value" lines fill it. Any other
    // line but a comment is one rclone refuses the whole file for.
    QList<Remote> found;
    QString section;
    for (const QByteArray& raw : plain.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            section = QString::fromUtf8(line.mid(1, line.size() - 2).trimmed());
            continue;
        }
        if (!line.isEmpty() && !line.startsWith('#') && !line.startsWith(';') &&
            !line.contains('=') && !line.contains(':')) {
            return std::nullopt;
        }
        const qsizetype equals = line.indexOf('=');
        if (!section.isEmpty() && equals > 0 && line.left(equals).trimmed() == "type" &&
            std::none_of(found.cbegin(), found.cend(),
                         [&section](const Remote& remote) { return remote.name == section; })) {
            found.append({section, QString::fromUtf8(line.mid(equals + 1).trimmed())});
        }
    }
    return found;
}

bool configFileIsEncrypted() {
    QFile file(DaemonPaths::rcloneConfigURL());
    return file.open(QIODevice::ReadOnly) && RcloneConfigCrypt::isEncrypted(file.readAll());
}

State ensureEncrypted() {
    const QString config = DaemonPaths::rcloneConfigURL();
    if (!QFileInfo::exists(config)) {
        return State::noConfigFile();
    }
    // A plain file the service cannot read is left as it is, for the user to see and mend:
    // encrypted, its bytes would no longer show what went wrong.
    if (!configFileIsEncrypted() && !remotes()) {
        return State::failed(unreadable);
    }
    const auto service = binary(QStringLiteral("zephrilon-service"));
    if (!service) {
        return State::failed(missingService);
    }
    const auto script = binary(QStringLiteral("zephrilon-configpass.sh"));
    if (!script) {
        return State::failed(missingService);
    }

    std::optional<QString> password;
    try {
        password = Secrets::read(Secrets::Key::configPassword);
        if (!password) {
            // A new password cannot open a file already encrypted under a lost one, and
            // re-encrypting is impossible without the old one: leave the file alone.
            if (configFileIsEncrypted()) {
                return State::failed(noPassword);
            }
            password = Secrets::randomToken(32);
            Secrets::write(Secrets::Key::configPassword, *password);
        }
    } catch (const SecretsError& error) {
        qCCritical(lcConfig, "no configuration password: %s", error.what());
        return State::failed(noPassword, error.status(), error.description());
    } catch (const std::exception&) {
        return State::failed(noPassword);
    }

    const QMap<QString, QString> environment{{QStringLiteral("ZEPHRILON_CONFIG_PASS"), *password}};
    const auto arguments = [&](const QString& action) {
        return QStringList{QStringLiteral("config"),
                           QStringLiteral("encryption"),
                           action,
                           QStringLiteral("--config"),
                           config,
                           QStringLiteral("--password-command"),
                           passwordCommand(*script)};
    };
    if (run(*service, arguments(QStringLiteral("check")), environment) == 0) {
        return State::alreadyEncrypted();
    }
    const int status = run(*service, arguments(QStringLiteral("set")), environment);
    if (status == 0) {
        qCInfo(lcConfig, "rclone config encrypted at rest");
        return State::encryptedNow();
    }
    qCCritical(lcConfig, "could not encrypt the config (exit %d)", status);
    return State::failed(notEncrypted);
}

}  // namespace zephrilon::ConfigEncryption
