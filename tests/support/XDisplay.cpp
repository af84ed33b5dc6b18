/*
 * Starts an X server and a window manager for tests and runs X clients against them. start() first
 * checks that every needed program is on the path, then launches Xvfb and reads the display number
 * it reports. It then launches openbox with environment() and waits until an xdotool query
 * answers. On any failure unavailable_ holds the reason and the constructor stops both processes.
 * environment() depends on name_, so it is usable only after the number is read.
 */
#include "support/XDisplay.h"

#include <QStandardPaths>

#include "support/TestApplication.h"

namespace zephrilon::fixtures {

namespace {

// The programs the display needs, with the Debian package of each.
const struct {
    const char* program;
    const char* package;
} needed[] = {
    {"Xvfb", "xvfb"}, {"openbox", "openbox"}, {"xdotool", "xdotool"}, {"import", "imagemagick"}};

// Asks the process to end, and kills it if it is still running after five seconds; a process that
// is not running is left alone.
void stop(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.terminate();  // by its pid
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
}

}  // namespace

XDisplay::XDisplay() {
    if (!start()) {
        stop(windowManager_);
        stop(server_);
    }
}

XDisplay::~XDisplay() {
    stop(windowManager_);
    stop(server_);
}

bool XDisplay::start() {
    for (const auto& tool : needed) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool.program)).isEmpty()) {
            unavailable_ = QStringLiteral("%1 is not installed (package %2)")
                               .arg(QLatin1String(tool.program), QLatin1String(tool.package));
            return false;
        }
    }
    // The server picks a free display number and writes it to its standard output once it
    // accepts clients. Without an authority file it takes local clients only.
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    server_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
    // Output can arrive in pieces, so it accumulates until the newline that ends the number; an
    // exit before that newline, or no newline within the default 20 seconds, means failure.
    QByteArray number;
    if (!processEventsUntil([&] {
            number += server_.readAllStandardOutput();
            return number.endsWith('\n') || server_.state() == QProcess::NotRunning;
        }) ||
        !number.endsWith('\n')) {
        unavailable_ = QStringLiteral("Xvfb did not start: ") +
                       QString::fromLocal8Bit(server_.readAllStandardError()).trimmed();
        return false;
    }
    // Output "5\n", for example, gives ":5".
    name_ = u':' + QString::fromLatin1(number.trimmed());

    windowManager_.setProcessEnvironment(environment());
    windowManager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager_.setStandardOutputFile(QProcess::nullDevice());
    windowManager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // The window manager runs once it answers for the desktops it manages.
    if (!processEventsUntil([&] {
            // Each try runs xdotool to its end, which can take up to 20 seconds inside the wait.
            return windowManager_.state() == QProcess::NotRunning ||
                   !run(QStringLiteral("xdotool"), {QStringLiteral("get_num_desktops")}).isNull();
        }) ||
        windowManager_.state() == QProcess::NotRunning) {
        unavailable_ = QStringLiteral("openbox did not start on ") + name_;
        return false;
    }
    return true;
}

QProcessEnvironment XDisplay::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name_);
    // The server was started without an authority file, and clients should reach the Xvfb display
    // rather than a Wayland session.
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Makes prepareOffscreenGui choose the xcb platform in the child.
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    return environment;
}

QByteArray XDisplay::run(const QString& program, const QStringList& arguments) const {
    QProcess client;
    client.setProcessEnvironment(environment());
    client.setProcessChannelMode(QProcess::SeparateChannels);
    client.start(program, arguments);
    if (!client.waitForFinished(20000) || client.exitStatus() != QProcess::NormalExit ||
        client.exitCode() != 0) {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
        }
        return {};
    }
    QByteArray output = client.readAllStandardOutput();
    // A run that succeeds with no output still gives a non-null empty array, so callers can tell
    // it apart from the null returned on failure.
    return output.isNull() ? QByteArray("") : output;
}

}  // namespace zephrilon::fixtures
