#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace zephrilon {

// One app per user: the first `zephrilon` listens on a local socket in a private runtime
// folder; a later one (a desktop launch while an assistant's headless start runs, or two
// assistants starting the app together) connects, asks the running one to show its window, and
// exits.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);

    // True when this process is now the user's one app. False when another was running and has
    // been asked to show its window: the caller exits. The check and the start of listening
    // happen under a lock on the runtime folder, so of two apps started at the same moment one
    // hands over.
    bool claim();

    // <runtime folder>/zephrilon-<uid>-<home>: the runtime folder is XDG_RUNTIME_DIR/zephrilon,
    // or /tmp/zephrilon-<uid> without one, with mode 0700; <home> is a short digest of HOME,
    // since everything the app keeps is found from HOME. Empty when no private folder can be
    // had.
    static QString socketPath();

signals:
    // A later launch asked for the window.
    void showRequested();

private:
    void accept();

    QLocalServer server_;
};

}  // namespace zephrilon
