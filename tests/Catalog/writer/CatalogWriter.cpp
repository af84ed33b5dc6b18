// catalog_writer <catalog> <domain> <writer name> <rounds>
//
// Writes to a catalog from a process of its own, the way the app and the file-provider hosts
// do: a fresh catalog per operation, each round a reconciliation of the folder "Shared" (which
// the other writers reconcile too) and, every fourth round, a deletion. Prints the anchor each
// reconciliation returned, one a line; on an error prints it to stderr and exits with 1.

#include <QDateTime>
#include <cstdio>
#include <exception>

#include "Shared/Catalog.h"

using zephrilon::Catalog;
using zephrilon::RcloneEntry;

int main(int argc, char* argv[]) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: catalog_writer <catalog> <domain> <writer name> <rounds>\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString domain = QString::fromLocal8Bit(argv[2]);
    const QString writer = QString::fromLocal8Bit(argv[3]);
    const int rounds = QString::fromLocal8Bit(argv[4]).toInt();
    const QString folder = QStringLiteral("Shared");
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    try {
        for (int round = 0; round < rounds; ++round) {
            QList<RcloneEntry> listing;
            for (int number = 0; number < 5; ++number) {
                RcloneEntry entry;
                entry.name = QStringLiteral("%1-%2").arg(writer).arg(number);
                entry.size = number == round % 5 ? round : number;
                entry.modTime = time;
                listing.append(entry);
            }
            const auto result = Catalog(path).reconcile(domain, folder, listing);
            std::printf("%lld\n", static_cast<long long>(result.anchor));
            if (round % 4 == 3) {
                Catalog(path).markDeleted(domain, Catalog::join(folder, listing[0].name));
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
