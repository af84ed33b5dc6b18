/*
 * Sets and clears the immutable attribute by running chattr, and checks it through access().
 */
#include "support/Immutable.h"

#include <unistd.h>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cerrno>

namespace zephrilon::fixtures {

namespace {

// True only when chattr exits normally with code 0 within 30 seconds; its error output goes to the
// test's own.
bool chattr(const QString& flag, const QString& path) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("chattr"), {flag, path});
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

}  // namespace

Immutable::Immutable(QString path) : path_(std::move(path)) {
    made_ = chattr(QStringLiteral("+i"), path_);
}

Immutable::~Immutable() {
    if (made_) {
        chattr(QStringLiteral("-i"), path_);
    }
}

// An immutable path refuses write access with EPERM, unlike ordinary permission denial.
bool Immutable::holds() const {
    // Asked without opening the path: it may be a database this process holds open.
    return made_ && ::access(QFile::encodeName(path_).constData(), W_OK) != 0 && errno == EPERM;
}

}  // namespace zephrilon::fixtures
