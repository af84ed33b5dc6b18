/*
 * Listens on port 0 for a system-chosen port and releases it, drawing again while that port is
 * 53682; returns 0 when listening fails.
 */
#include "support/FreePort.h"

#include <QHostAddress>
#include <QTcpServer>

namespace zephrilon::fixtures {

int freeLoopbackPort() {
    for (;;) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            return 0;
        }
        const int port = server.serverPort();
        if (port != 53682) {
            return port;
        }
    }
}

}  // namespace zephrilon::fixtures
