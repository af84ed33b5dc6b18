#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zephrilon::fixtures {

// An X display of the test's own: Xvfb on a display number the server picks itself, with
// openbox managing its windows, both stopped by their pids at the end. Windows on it are
// placed, framed, focused and sized by a real window manager, which the offscreen platform
// does without.
//
// A test program shows windows there by running a child (ChildProcess.h) with environment():
// its QML scene then uses the X display instead of the offscreen platform.
class XDisplay {
public:
    // Marks a child that shows its windows on the display.
    static constexpr const char* childVariable = "ZEPHRILON_TEST_X_DISPLAY";

    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Why the display could not start (a program missing, say); empty once it runs.
    const QString& unavailable() const { return unavailable_; }
    // ":<number>".
    const QString& name() const { return name_; }
    // What a child that shows its windows on the display adds to its environment.
    QProcessEnvironment environment() const;
    // Runs an X client (xdotool, import) on the display to its end; its standard output, or
    // null when it could not run or failed.
    QByteArray run(const QString& program, const QStringList& arguments) const;

private:
    bool start();

    QProcess server_;
    QProcess windowManager_;
    QString name_;
    QString unavailable_;
};

}  // namespace zephrilon::fixtures
