#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <utility>

namespace zephrilon {

// Runs `work` on the global thread pool and hands its result to `done` on the main thread,
// unless `receiver` (an object of the main thread) is gone by then. `work` must touch nothing
// that another thread uses: it gets its own copies and opens its own connections.
template <typename Work, typename Done>
void runOffThread(QObject* receiver, Work work, Done done) {
    QThreadPool::globalInstance()->start([guard = QPointer<QObject>(receiver),
                                          work = std::move(work),
                                          done = std::move(done)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), result = std::move(result),
             done = std::move(done)]() mutable {
                if (guard) {
                    done(std::move(result));
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace zephrilon
