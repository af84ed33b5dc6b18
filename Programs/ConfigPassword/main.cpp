// zephrilon-configpass: prints the password of rclone's encrypted configuration from the
// user's secret store, for the password command of the background service. Exits 1, printing
// nothing on its standard output, when no password is stored or the store fails.

#include <QCoreApplication>
#include <cstdio>

#include "Shared/Secrets/Secrets.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    try {
        const auto password = zephrilon::Secrets::read(zephrilon::Secrets::Key::configPassword);
        if (!password) {
            std::fprintf(stderr, "zephrilon-configpass: no configuration password is stored\n");
            return 1;
        }
        std::fprintf(stdout, "%s\n", qUtf8Printable(*password));
        return 0;
    } catch (const zephrilon::SecretsError& error) {
        std::fprintf(stderr, "zephrilon-configpass: %s\n", error.what());
        return 1;
    }
}
