#include "CatalogBenchSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <array>
#include <vector>

#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon::bench {

void standardSettings(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);
}

QString scratchFolder() {
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zephrilon-bench-XXXXXX"));
    return folder.path();
}

QString Generator::id() {
    const std::uint64_t high = engine_();
    const std::uint64_t low = engine_();
    const QString hex = QStringLiteral("%1%2")
                            .arg(high, 16, 16, QLatin1Char('0'))
                            .arg(low, 16, 16, QLatin1Char('0'))
                            .toUpper();
    return hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
           hex.mid(20);
}

QString Generator::name() {
    static const std::array<const char*, 20> words{
        "report", "kilo",  "alpha", "budget",  "photo", "scan",  "invoice",
        "draft",  "notes", "plan",  "summary", "trip",  "music", "video",
        "backup", "final", "copy",  "old",     "new",   "img"};
    static const std::array<const char*, 6> extensions{".pdf",  ".jpg", ".txt",
                                                       ".docx", ".mp3", ".png"};
    return QString::fromLatin1(words[size_t(below(int(words.size())))]) + ' ' +
           QString::fromLatin1(words[size_t(below(int(words.size())))]) + ' ' +
           QStringLiteral("%1").arg(below(10000), 4, 10, QLatin1Char('0')) +
           QString::fromLatin1(extensions[size_t(below(int(extensions.size())))]);
}

qint64 Generator::size() {
    return qint64(engine_() % (qint64(4) << 30));
}

QDateTime Generator::time() {
    const qint64 start = 1'420'070'400'000;  // 2015-01-01
    const qint64 span = 10LL * 365 * 24 * 3600 * 1000;
    return QDateTime::fromMSecsSinceEpoch(start + qint64(engine_() % span), Qt::UTC);
}

int Generator::below(int bound) {
    return int(engine_() % std::uint64_t(bound));
}

void bulkInsert(Catalog& catalog, qint64 count, const std::function<CatalogItem(qint64)>& row) {
    SQLite::Database& db = catalog.database();
    // A large page cache while loading keeps the random ids' index in memory; the queries
    // measured afterwards run with the catalog's usual cache again.
    const int usualCache = db.execAndGet("PRAGMA cache_size").getInt();
    db.exec("PRAGMA cache_size = -1048576");
    CatalogSql::write(db, [&] {
        SQLite::Statement insert(db, std::string("INSERT INTO item (") + CatalogSql::itemColumns +
                                         ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (qint64 index = 0; index < count; ++index) {
            insert.reset();
            CatalogSql::bindItem(insert, row(index));
            insert.exec();
        }
        db.exec(
            "INSERT INTO domainState (domain, anchor) SELECT domain, MAX(anchor) FROM item WHERE "
            "true "
            "GROUP BY domain ON CONFLICT(domain) DO UPDATE SET anchor = excluded.anchor");
    });
    db.exec("PRAGMA cache_size = " + std::to_string(usualCache));
}

CatalogItem makeRow(Generator& generator, const QString& domain, const QString& parentPath,
                    const QString& name, bool isDirectory, qint64 anchor) {
    CatalogItem row;
    row.id = generator.id();
    row.domain = domain;
    row.parentPath = parentPath;
    row.name = name;
    row.path = Catalog::join(parentPath, name);
    row.isDirectory = isDirectory;
    row.size = isDirectory ? -1 : generator.size();
    row.modified = generator.time();
    row.anchor = anchor;
    return row;
}

std::unique_ptr<Catalog> makeFourDrives(const QString& path) {
    auto catalog = std::make_unique<Catalog>(path);
    Generator generator(2);
    std::vector<qint64> pool;
    for (int index = 0; index < 20'000; ++index) {
        pool.push_back(65'536 + generator.size() % (qint64(1) << 30));
    }
    bulkInsert(*catalog, 1'000'000, [&](qint64 index) {
        const QString domain = QStringLiteral("app.zephrilon.drive%1").arg(index % 4);
        const QString parent = QStringLiteral("Folder %1").arg(index / 4 % 1000);
        const bool isDirectory = index % 20 == 0;
        CatalogItem row =
            makeRow(generator, domain, parent,
                    QStringLiteral("%1 %2").arg(generator.name()).arg(index), isDirectory, 1);
        if (!isDirectory && generator.below(10) == 0) {
            row.size = pool[size_t(generator.below(int(pool.size())))];
        }
        return row;
    });
    return catalog;
}

}  // namespace zephrilon::bench
