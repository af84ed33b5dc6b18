/*
 * Turns SIGINT and SIGTERM into reads on a signalfd watched by a QSocketNotifier, so they quit the
 * event loop instead of ending the process. The signals must be blocked before the descriptor can
 * take them; both steps use the mask from terminationSignals.
 */
#include "Platform/Core/TerminationSignals.h"

#include <sys/signalfd.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace zephrilon::TerminationSignals {

namespace {

sigset_t terminationSignals() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    return mask;
}

}  // namespace

void hold() {
    const sigset_t mask = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

void quitApplicationOnSignal() {
    // Blocked signals are delivered through the descriptor instead of interrupting the process.
    hold();
    const sigset_t mask = terminationSignals();
    // Non-blocking, so the drain loop below stops once no signal is pending.
    const int descriptor = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (descriptor < 0) {
        // On failure the signals stay blocked, held without quitting anything.
        return;
    }
    auto* notifier =
        new QSocketNotifier(descriptor, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [descriptor] {
        signalfd_siginfo info{};
        // Reads every pending signal, so several arrivals cause one quit and leave the descriptor
        // empty.
        while (::read(descriptor, &info, sizeof info) == sizeof info) {
        }
        QCoreApplication::quit();
    });
}

}  // namespace zephrilon::TerminationSignals
