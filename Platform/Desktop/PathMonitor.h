#pragma once

#include <QNetworkInformation>
#include <QObject>

namespace zephrilon {

// Tells whether the network path is usable, from the desktop's network reachability. A path
// counts as satisfied unless the system says it reaches nothing (disconnected) or only the
// local network; when the system offers no way to tell (no backend), it counts as satisfied.
//
// Tests of its users give them a subclass that reports paths of their choosing.
class PathMonitor : public QObject {
    Q_OBJECT
public:
    explicit PathMonitor(QObject* parent = nullptr);

    // Starts watching, once: the current path is reported soon after the first call, and every
    // change after it. Further calls change nothing.
    virtual void start();

    static bool isSatisfied(QNetworkInformation::Reachability reachability);

signals:
    // Delivered through the event loop, never from inside start().
    void pathUpdated(bool satisfied);

private:
    bool started_ = false;
};

}  // namespace zephrilon
