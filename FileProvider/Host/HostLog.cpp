/*
 * Routes the process's Qt log messages into one file opened for appending. Each message becomes
 * one line: the UTC time with milliseconds, a level name, the category (or "default") and the
 * escaped text. `install` opens the file, switches off debug output for every category and makes
 * `write` the message handler. `write` uses the descriptor `install` stored, so it only receives
 * messages once `install` has succeeded.
 */
#include "FileProvider/Host/HostLog.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

#include "Platform/Core/Logging.h"

namespace zephrilon::HostLog {

namespace {

// -1 until `install` opens the file; `install` stores the descriptor before `write` becomes the
// handler.
int logDescriptor = -1;

// Qt's critical level is logged as "error".
const char* levelName(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "debug";
        case QtInfoMsg:
            return "info";
        case QtWarningMsg:
            return "warning";
        case QtCriticalMsg:
            return "error";
        case QtFatalMsg:
            return "fatal";
    }
    // Reached only for a value outside the five message types.
    return "info";
}

void write(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() +
                            ' ' + levelName(type) + ' ' +
                            (context.category ? context.category : "default") + ": " +
                            Logging::escaped(message).toUtf8() + '\n';
    // One write per line: lines of several threads never mix.
    [[maybe_unused]] const ssize_t written = ::write(logDescriptor, line.constData(), line.size());
}

}  // namespace

bool install(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    // Stored before the handler is installed, so the first message `write` gets already has a real
    // descriptor.
    logDescriptor = descriptor;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qInstallMessageHandler(write);
    return true;
}

}  // namespace zephrilon::HostLog
