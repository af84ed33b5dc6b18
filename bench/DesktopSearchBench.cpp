// Desktop search as the desktop asks for it: GetInitialResultSet over a full index (4 drives of
// 20,000 items, the most the index holds), called over the session bus from a connection of the
// benchmark's own while the provider serves on a thread and connection of its own, as the app
// serves GNOME Shell. Beside it, on the same bus, the floor: KRunner's Actions of the same
// provider (a trivial method through the same dispatch) and the bus's own Peer.Ping. And the
// provider's parts without the bus: reading the index's keys (once after each change of the
// index) and matching them in memory. The desktop waits for every provider before it shows
// results: target under 20 ms at the median.
//
// Run it under dbus-run-session, which gives it a session bus of its own (bench/README.md).

#include <benchmark/benchmark.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>
#include <cstdio>
#include <future>
#include <optional>
#include <stdexcept>

#include "App/Engine/SpotlightIndexer.h"
#include "BenchHome.h"
#include "CatalogBenchSupport.h"
#include "Platform/Desktop/DesktopSearchProvider.h"
#include "Platform/Desktop/SearchableIndex.h"

namespace zephrilon::bench {
namespace {

constexpr int drives = 4;
constexpr int itemsPerDrive = 20'000;

QString& busAddress() {
    static QString address;
    return address;
}

// The index filled as re-indexing fills it: the items of 4 drives' catalog rows, each named by
// one of 10,000 made-up words (so a word is in about 8 titles) and two of 20 common words.
void fillIndex() {
    Generator generator(5);
    for (int index = 0; index < drives; ++index) {
        const QString name = QStringLiteral("drive%1").arg(index);
        const RuntimeConfig::Drive drive{QStringLiteral("app.zephrilon.") + name,
                                         QStringLiteral("Drive %1").arg(index), name + ':',
                                         QStringLiteral("drive")};
        QList<CatalogItem> rows;
        for (int row = 0; row < itemsPerDrive; ++row) {
            const QString folder = QStringLiteral("Folder %1").arg(row / 1000);
            rows.append(makeRow(generator, drive.domainIdentifier, folder,
                                generator.word() + ' ' + generator.name(), row % 20 == 0, row));
        }
        SpotlightIndexer::index(rows, drive);
    }
}

// The app's side: the provider on an event loop of its own thread and connection.
class ProviderThread : public QThread {
public:
    ProviderThread() {
        start();
        if (!started_.get_future().get()) {
            throw std::runtime_error("the provider could not take its name on the bus");
        }
    }
    ~ProviderThread() override {
        quit();
        wait();
    }

protected:
    void run() override {
        DesktopSearchProvider provider([] { return true; }, [](const QString&) {});
        started_.set_value(provider.start(
            QDBusConnection::connectToBus(busAddress(), QStringLiteral("provider"))));
        exec();
    }

private:
    std::promise<bool> started_;
};

std::optional<ProviderThread> provider;

QDBusConnection client() {
    return QDBusConnection::connectToBus(busAddress(), QStringLiteral("desktop"));
}

void call(benchmark::State& state, const QString& path, const QString& interface,
          const QString& method, const QVariantList& arguments, qsizetype expected) {
    const QDBusConnection bus = client();
    QDBusMessage message =
        QDBusMessage::createMethodCall(DesktopSearchProvider::busName(), path, interface, method);
    message.setArguments(arguments);
    for (auto _ : state) {
        const QDBusMessage reply = bus.call(message);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError(qPrintable(reply.errorMessage()));
            return;
        }
        if (expected >= 0 && reply.arguments().value(0).toStringList().size() != expected) {
            state.SkipWithError("unexpected number of results");
            return;
        }
    }
}

void initialResultSet(benchmark::State& state, const QStringList& terms, qsizetype expected) {
    call(state, QStringLiteral("/app/zephrilon/SearchProvider"),
         QStringLiteral("org.gnome.Shell.SearchProvider2"), QStringLiteral("GetInitialResultSet"),
         {terms}, expected);
}

// The provider's two parts without the bus: reading the keys again after the index changed,
// and matching them in memory.
void readKeys(benchmark::State& state) {
    for (auto _ : state) {
        if (SearchableIndex().keys().rows.size() != drives * itemsPerDrive) {
            state.SkipWithError("unexpected number of keys");
            return;
        }
    }
}

void matchKeys(benchmark::State& state, const QStringList& terms, qsizetype expected) {
    const SearchableIndex::Keys keys = SearchableIndex().keys();
    QByteArrayList termKeys;
    for (const QString& term : terms) {
        termKeys.append(SearchableIndex::searchKey(term).toUtf8());
    }
    for (auto _ : state) {
        const auto rows = keys.matching(termKeys, DesktopSearchProvider::maximumResults);
        if (expected >= 0 && qsizetype(rows.size()) != expected) {
            state.SkipWithError("unexpected number of results");
            return;
        }
    }
}

// The searches: a common word (its newest 20 come early), one letter, a word in about 8
// titles, two common words together, and a word in none (the whole index read).
const QStringList common{QStringLiteral("report")};
const QStringList letter{QStringLiteral("e")};
const QStringList rare{Generator::word(123, 4)};
const QStringList twoWords{QStringLiteral("report"), QStringLiteral("pdf")};
const QStringList none{QStringLiteral("qqqqq")};

}  // namespace
}  // namespace zephrilon::bench

using namespace zephrilon::bench;

BENCHMARK_CAPTURE(call, ping, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
                  QStringLiteral("Ping"), QVariantList{}, -1)
    ->Name("bus floor/Peer.Ping")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(call, actions, QStringLiteral("/runner"), QStringLiteral("org.kde.krunner1"),
                  QStringLiteral("Actions"), QVariantList{}, -1)
    ->Name("bus floor/krunner1 Actions")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(initialResultSet, common, common, 20)
    ->Name("GetInitialResultSet/\"report\"")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(initialResultSet, letter, letter, 20)
    ->Name("GetInitialResultSet/\"e\"")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(initialResultSet, twoWords, twoWords, 20)
    ->Name("GetInitialResultSet/\"report\" \"pdf\"")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(initialResultSet, rare, rare, -1)
    ->Name("GetInitialResultSet/a word in ~8 titles")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(initialResultSet, none, none, 0)
    ->Name("GetInitialResultSet/a word in none")
    ->Apply(standardSettings);
BENCHMARK(readKeys)->Name("keys read after a change")->Apply(standardSettings);
BENCHMARK_CAPTURE(matchKeys, common, common, 20)
    ->Name("matching in memory/\"report\"")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(matchKeys, none, none, 0)
    ->Name("matching in memory/a word in none")
    ->Apply(standardSettings);

int main(int argc, char** argv) {
    // The benchmark's HOME clears the session bus's address: the bus of dbus-run-session is
    // kept here first.
    busAddress() = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (busAddress().isEmpty()) {
        std::fprintf(stderr, "desktop_search_bench: run it under dbus-run-session\n");
        return 1;
    }
    return runBenchmarks(
        argc, argv,
        [] {
            fillIndex();
            provider.emplace();
        },
        [] { provider.reset(); });
}
