#pragma once

// Shared helpers of the catalog tests: a catalog in a temporary folder, listing entries, and
// a full dump of the file to compare whole catalogs.

#include <gtest/gtest.h>
#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <initializer_list>
#include <ostream>
#include <random>

#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneEntry.h"

void PrintTo(const QString& text, std::ostream* stream);

namespace zephrilon {
void PrintTo(const CatalogItem& item, std::ostream* stream);
}

namespace zephrilon::fixtures {

inline const QString testDrive = QStringLiteral("app.zephrilon.test");
inline const QString otherDrive = QStringLiteral("app.zephrilon.other");

// Two listing times, t1 before t2.
inline constexpr const char* t1 = "2024-03-01 09:00:00.250";
inline constexpr const char* t2 = "2024-03-02 10:30:00.500";

// A UTC time written "yyyy-MM-dd HH:mm:ss.zzz".
QDateTime utc(const char* text);
RcloneEntry file(const QString& name, qint64 size, const QDateTime& time);
RcloneEntry file(const QString& name, qint64 size, const char* time);
// A folder as rclone lists it: size -1, and a time when given.
RcloneEntry folder(const QString& name, const char* time = nullptr);

// Every row the queries give, in their order, each as its columns' text joined by "|" ("NULL"
// for a null).
QStringList rowsOf(Catalog& catalog, std::initializer_list<const char*> queries);
// Every row of both tables as text ("NULL" for a null), ordered, so two dumps are equal
// exactly when the file holds the same data.
QStringList dump(Catalog& catalog);

// The names of items, in their order.
QStringList namesOf(const QList<CatalogItem>& items);

// Runs `body(below)` once for each seed from 1 to `seeds`, the drives emptied before each;
// `below(n)` gives the seed's next number under n.
template <typename Body>
void forEachSeed(Catalog& catalog, const QStringList& drives, std::uint32_t seeds, Body&& body) {
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        for (const QString& drive : drives) {
            catalog.removeDomain(drive);
        }
        std::mt19937 engine(seed);
        body([&engine](int bound) { return int(engine() % std::uint32_t(bound)); });
    }
}

class CatalogTest : public ::testing::Test {
protected:
    QString catalogPath() const { return directory.filePath(QStringLiteral("catalog.sqlite")); }

    QTemporaryDir directory;
    Catalog catalog{catalogPath()};
};

}  // namespace zephrilon::fixtures
