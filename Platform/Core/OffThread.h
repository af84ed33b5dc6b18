#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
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

// Starts `work` on the global thread pool; the future finishes once it has run, holding what it
// threw. For work a coroutine awaits (QCoro awaits a QFuture and resumes on its own thread) or
// that more than one caller waits for. The same rule as above holds for `work`.
template <typename Work>
QFuture<void> startOffThread(Work work) {
    const auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            work();
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

}  // namespace zephrilon
