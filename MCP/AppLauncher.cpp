#include "MCP/AppLauncher.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QProcess>

#include "Platform/Core/Paths.h"

namespace zephrilon::AppLauncher {

namespace {

// Whether `path` is, itself and not through a link, of the given kind, ours and, for a folder,
// closed to everyone else.
bool isOurs(const QString& path, mode_t kind) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return false;
    }
    return (status.st_mode & S_IFMT) == kind && status.st_uid == ::getuid() &&
           (kind != S_IFDIR || (status.st_mode & 07777) == 0700);
}

}  // namespace

QString appPath() {
    return Paths::executableFolder() + QStringLiteral("/zephrilon");
}

QProcessEnvironment environment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString runtime = QStringLiteral("/run/user/%1").arg(::getuid());
    const bool hasRuntime = environment.contains(QStringLiteral("XDG_RUNTIME_DIR"));
    const bool hasBus = environment.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if ((hasRuntime && hasBus) || !isOurs(runtime, S_IFDIR)) {
        return environment;
    }
    if (!hasRuntime) {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }
    const QString bus = runtime + QStringLiteral("/bus");
    if (!hasBus && isOurs(bus, S_IFSOCK)) {
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + bus);
    }
    return environment;
}

bool start() {
    QProcess process;
    process.setProgram(appPath());
    process.setProcessEnvironment(environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const QString home = Paths::home();
    if (!home.isEmpty()) {
        process.setWorkingDirectory(home);
    }
    // Qt starts a detached program in a new session, so the assistant host's end of our
    // session does not reach the app.
    return process.startDetached();
}

}  // namespace zephrilon::AppLauncher
