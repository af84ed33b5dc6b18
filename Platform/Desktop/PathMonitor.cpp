/*
 * Turns the desktop's network reachability into a yes/no path state and reports it through
 * pathUpdated. start() runs once: it loads a backend that can tell reachability and forwards each
 * reachabilityChanged through isSatisfied. It also queues the current state with a zero-delay
 * timer, so that report arrives from the event loop after start() returns. When no backend loads,
 * it queues a single true instead.
 */
#include "Platform/Desktop/PathMonitor.h"

#include <QTimer>

#include "Platform/Core/Logging.h"

namespace zephrilon {

PathMonitor::PathMonitor(QObject* parent) : QObject(parent) {}

bool PathMonitor::isSatisfied(QNetworkInformation::Reachability reachability) {
    switch (reachability) {
        case QNetworkInformation::Reachability::Disconnected:
        case QNetworkInformation::Reachability::Local:
            return false;
        case QNetworkInformation::Reachability::Unknown:
        case QNetworkInformation::Reachability::Site:
        case QNetworkInformation::Reachability::Online:
            return true;
    }
    // Reached only for a value outside the listed enumerators, which counts as satisfied, as
    // Unknown does.
    return true;
}

void PathMonitor::start() {
    if (started_) {
        return;
    }
    started_ = true;
    // One backend serves the whole process; whichever can tell reachability will do.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(lcPoller, "no network status backend; taking the network as up");
        QTimer::singleShot(0, this, [this] { emit pathUpdated(true); });
        return;
    }
    const QNetworkInformation* information = QNetworkInformation::instance();
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                emit pathUpdated(isSatisfied(reachability));
            });
    // Connected before this first reading is queued, so a change in between is still reported.
    QTimer::singleShot(0, this, [this] {
        emit pathUpdated(isSatisfied(QNetworkInformation::instance()->reachability()));
    });
}

}  // namespace zephrilon
