#pragma once

// What the benchmarks of the windows share: an offscreen software-rendered window, frames and
// blocks of the main thread timed, figures summed up.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>

class QQmlEngine;

namespace zephrilon::bench {

// The whole of a window benchmark's main: a temporary HOME, Qt Quick offscreen with its software
// renderer whatever the environment says, a QApplication, then `run` with the program's
// arguments (the program's name first), the load average printed before and after. A throw is
// printed and gives the exit status 1.
int runViewBench(int argc, char** argv, const std::function<void(const QStringList&)>& run);

// The three load averages of /proc/loadavg, as "3.20 4.10 5.00".
QString loadAverage();

double median(QList<double> values);

// `type` of the QML module `module`, made with these initial properties as the content of
// `window`, laid out at `size` and shown. Throws when it cannot be made.
QQuickItem* showItem(QQmlEngine& engine, QQuickWindow& window, const QString& module,
                     const QString& type, const QVariantMap& properties, QSize size);

// Turns the event loop until `done` holds; throws after `seconds`.
void waitUntil(const std::function<bool()>& done, const char* what, int seconds = 120);

// Turns the event loop for that long.
void idleFor(int milliseconds);

// Each frame a window renders: when it began (the update request that starts it in the
// software render loop, which renders on the main thread) and when it ended (afterRendering),
// in milliseconds of `clock`.
class FrameLog : public QObject {
public:
    FrameLog(QQuickWindow& window, const QElapsedTimer& clock);

    struct Frame {
        double began = 0;
        double ended = 0;
    };
    const QList<Frame>& frames() const { return frames_; }
    // Turns the event loop until a frame ends after `after` (a reading of the clock) and
    // returns it.
    Frame awaitFrameAfter(double after);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const QElapsedTimer& clock_;
    QList<Frame> frames_;
    double began_ = -1;
};

// The main thread's longest block: the longest gap between two ticks of a 1 ms timer on its
// event loop, so it holds whatever ran between two turns of the loop (event handlers, timers,
// answers from other threads, frames of the software renderer).
class MainThreadWatch {
public:
    MainThreadWatch();
    // Forgets the gaps seen so far.
    void reset();
    double longest() const { return longest_ / 1e6; }

private:
    void tick();

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

}  // namespace zephrilon::bench
