#pragma once

#include <QObject>

namespace zephrilon {

class AppModel;

// The model's start-up, once per process. The app entry starts it when the event loop first
// turns, so the first window draws before it ends. Windows ask whether it has ended: a window
// that appears afterwards only refreshes the drives' health, never starts it again (a second
// start-up would redo the whole sequence, domain removal with "--reset-domains" included).
class AppStartup : public QObject {
    Q_OBJECT
public:
    enum class Stage { waiting, running, finished };

    explicit AppStartup(AppModel& model, QObject* parent = nullptr);

    Stage stage() const { return stage_; }
    // Runs the model's start-up; any later call does nothing.
    void start();

signals:
    void finished();

private:
    AppModel& model_;
    Stage stage_ = Stage::waiting;
};

}  // namespace zephrilon
