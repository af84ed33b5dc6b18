// zephrilon-launchagent DEFINITION REGISTRATION ID
// Started detached by LaunchAgent::registerAgent(), and at login by the autostart entry it
// writes; not meant to be run by hand.

#include <unistd.h>
#include <QString>
#include <cstdio>

#include "Platform/Desktop/LaunchAgent.h"

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zephrilon-launchagent DEFINITION REGISTRATION ID\n");
        return 64;  // EX_USAGE
    }
    // Nothing of the registering process (its sockets, its pipes) is kept open.
    close_range(3, ~0U, 0);
    return zephrilon::LaunchAgent::supervise(QString::fromLocal8Bit(argv[1]),
                                             QString::fromLocal8Bit(argv[2]),
                                             QString::fromLocal8Bit(argv[3]));
}
