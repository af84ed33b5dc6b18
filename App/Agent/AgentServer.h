#pragma once

#include <QObject>
#include <QPointer>

namespace zephrilon {

class AppModel;

// The loopback bridge through which assistants reach the app. Creating it has no side effects;
// start() links it to the model, weakly: the model owns the bridge, never the other way round.
class AgentServer : public QObject {
    Q_OBJECT
public:
    explicit AgentServer(QObject* parent = nullptr);

    // Never fails to its caller; every call (each start-up runs it) links the model afresh.
    void start(AppModel& model);

    AppModel* model() const;

private:
    QPointer<AppModel> model_;
};

}  // namespace zephrilon
