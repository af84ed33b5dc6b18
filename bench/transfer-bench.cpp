// The app's side of transfer-vs-copyto.sh: one transferBetweenDrives of a file from the top of
// one drive to the top of another, through the rclone service on 127.0.0.1:<port>; a copy, or a
// move when "move" follows. Prints the seconds it took; exits 1 when the transfer failed.
//
//   transfer-bench <port> <user> <password> <source remote> <destination remote> <file name>
//                  [move]
//
// Writes "runtime.json" into the container of $HOME, which the script makes temporary.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"

using namespace zephrilon;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool move = arguments.size() == 8 && arguments.at(7) == QLatin1String("move");
    if (arguments.size() != 7 && !move) {
        std::fprintf(stderr,
                     "usage: transfer-bench port user password source destination name [move]\n");
        return 2;
    }
    const auto drive = [](const QString& remote) {
        return RuntimeConfig::Drive{QStringLiteral("app.zephrilon.") + remote.chopped(1), remote,
                                    remote, QStringLiteral("alias")};
    };
    const RuntimeConfig::Drive from = drive(arguments.at(4));
    const RuntimeConfig::Drive to = drive(arguments.at(5));
    RuntimeConfig{1, {arguments.at(1).toInt(), arguments.at(2), arguments.at(3)}, {from, to}}.write(
        *RuntimeConfig::defaultURL());

    CatalogItem file;
    file.domain = from.domainIdentifier;
    file.name = arguments.at(6);
    file.path = arguments.at(6);
    AppModel model;
    QElapsedTimer clock;
    clock.start();
    const TransferOutcome outcome =
        runToCompletion(model.transferBetweenDrives(file, from, to, QString(), move));
    std::printf("%.3f\n", double(clock.elapsed()) / 1000.0);
    if (outcome.result != TransferOutcome::Result::succeeded) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(outcome.notice.value_or(QString())));
        return 1;
    }
    return 0;
}
