// Uploads one local file to an rclone service through RcloneClient, then exits. Used by
// upload-memory.sh to measure the peak memory of a large upload.
//
//   upload-memory <port> <fs> <local file> <folder> <name>
//
// The credentials come from RCLONE_RC_USER and RCLONE_RC_PASS, never from the command line.
// The service is probed with "core/version" for up to 15 seconds before the upload.

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneError.h"

using namespace zephrilon;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 6) {
        std::fprintf(stderr, "usage: upload-memory <port> <fs> <local file> <folder> <name>\n");
        return 2;
    }
    const RcloneClient client(QUrl(QStringLiteral("http://127.0.0.1:") + arguments[1]),
                              arguments[2], qEnvironmentVariable("RCLONE_RC_USER"),
                              qEnvironmentVariable("RCLONE_RC_PASS"));
    for (int attempt = 0;; ++attempt) {
        try {
            runToCompletion(client.post(QStringLiteral("core/version"), {}));
            break;
        } catch (const RcloneError& error) {
            if (error.kind() != RcloneError::Case::unreachable || attempt == 150) {
                std::fprintf(stderr, "the service does not answer: %s\n", error.what());
                return 1;
            }
            QThread::msleep(100);
        }
    }
    try {
        runToCompletion(client.upload(arguments[3], arguments[4], arguments[5]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "upload failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
