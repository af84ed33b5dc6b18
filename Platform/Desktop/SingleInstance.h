#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace zephrilon {

// One app per user: the first `zephrilon` listens on a local socket in a private runtime
// folder; a later one (a desktop launch while an assistant's headless start runs, or two
// assistants starting the app together) connects, hands its launch over to the running one, and
// exits. The app that runs also holds a lock in its private support folder for as long as it
// runs, which keeps the rule where no runtime folder can be had (another user took the one in
// /tmp) or two launches see different ones: a later launch that finds the lock held exits,
// without a hand-over when it has no socket to hand over through.
//
// The hand-over is one line of JSON: {"arguments": [...], "activationToken": "..."}, the later
// launch's arguments (without the program) and the token its launcher gave it to bring a window
// forward. The running app answers "taken" once it has it. An app that has begun to quit takes
// no launch: it closes the connection unanswered (or ends with it unread), and the later launch
// then waits for its lock and runs in its place.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // What a later launch hands over.
    struct Launch {
        QStringList arguments;
        QString activationToken;  // empty when the launcher gave none

        bool operator==(const Launch&) const = default;
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The token the desktop gave this process to activate a window: XDG_ACTIVATION_TOKEN
    // (Wayland), else DESKTOP_STARTUP_ID (X11). Read it before the application object exists,
    // which takes the X11 one out of the environment.
    static QString activationTokenOfThisLaunch();

    // True when this process is now the user's one app. False when another was running and has
    // been handed `launch`: the caller exits. The check and the start of listening happen under
    // a lock on the runtime folder, so of two apps started at the same moment one hands over.
    // From then on the app takes launches until the application begins to quit.
    bool claim(const Launch& launch);
    // Takes no launch from now on (done when the application begins to quit).
    void refuseLaunches();

    // <support folder>/app.lock, the lock the running app holds. Empty without a usable home.
    static QString lockPath();

    // <runtime folder>/zephrilon-<uid>-<home>: the runtime folder is XDG_RUNTIME_DIR/zephrilon,
    // or /tmp/zephrilon-<uid> without one, with mode 0700; <home> is a short digest of HOME,
    // since everything the app keeps is found from HOME. Empty when no private folder can be
    // had.
    static QString socketPath();

signals:
    // A later launch handed itself over. A line that does not decode is dropped.
    void launched(const zephrilon::SingleInstance::Launch& launch);

private:
    void accept();
    // Takes the support folder's lock for the life of this object, waiting up to
    // `waitMilliseconds` for an app that holds it to end; false when another app holds it still.
    // Without a folder or lock file to take it on, the launch runs (logged).
    bool lockSupportFolder(int waitMilliseconds = 0);

    QLocalServer server_;
    int lock_ = -1;  // the lock file's descriptor, held while this is the one app
    bool refusing_ = false;
};

}  // namespace zephrilon
