/*
 * Implements the catalog test helpers: gtest printers that show QString and CatalogItem values
 * readably in failure messages, builders of rclone listing entries from UTC time strings, and a
 * dump that reads SQL rows back as text. The file and folder builders both parse their times
 * through utc, and dump runs its queries through rowsOf on the catalog's own database connection.
 */
#include "CatalogTesting.h"

#include <SQLiteCpp/SQLiteCpp.h>

void PrintTo(const QString& text, std::ostream* stream) {
    *stream << '"' << text.toStdString() << '"';
}

namespace zephrilon {

void PrintTo(const CatalogItem& item, std::ostream* stream) {
    *stream << "{" << item.id.toStdString() << " " << item.domain.toStdString() << " \""
            << item.path.toStdString() << "\" dir=" << item.isDirectory << " size=" << item.size
            << " modified="
            << (item.modified ? item.modified->toString(Qt::ISODateWithMs).toStdString() : "none")
            << " materialized=" << item.materialized << " deleted=" << item.deleted
            << " anchor=" << item.anchor << "}";
}

}  // namespace zephrilon

namespace zephrilon::fixtures {

QDateTime utc(const char* text) {
    // A text that does not match the format gives an invalid QDateTime, which is still returned.
    QDateTime time =
        QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Setting the spec afterwards makes the parsed clock reading UTC rather than local, so t1
    // means 09:00:00.250 UTC on any machine.
    time.setTimeSpec(Qt::UTC);
    return time;
}

RcloneEntry file(const QString& name, qint64 size, const QDateTime& time) {
    RcloneEntry entry;
    entry.name = name;
    // The path is the bare name.
    entry.path = name;
    entry.size = size;
    entry.modTime = time;
    return entry;
}

RcloneEntry file(const QString& name, qint64 size, const char* time) {
    return file(name, size, utc(time));
}

RcloneEntry folder(const QString& name, const char* time) {
    RcloneEntry entry;
    entry.name = name;
    entry.path = name;
    entry.size = -1;
    entry.isDirectory = true;
    // With no time, modTime keeps its default value.
    if (time != nullptr) {
        entry.modTime = utc(time);
    }
    return entry;
}

QStringList rowsOf(Catalog& catalog, std::initializer_list<const char*> queries) {
    QStringList rows;
    for (const char* sql : queries) {
        SQLite::Statement select(catalog.database(), sql);
        while (select.executeStep()) {
            QStringList values;
            for (int column = 0; column < select.getColumnCount(); ++column) {
                const SQLite::Column value = select.getColumn(column);
                // Each non-null column is read as text, so a number shows as its decimal digits.
                values.append(value.isNull() ? QStringLiteral("NULL")
                                             : QString::fromUtf8(value.getText()));
            }
            rows.append(values.join(QLatin1Char('|')));
        }
    }
    return rows;
}

QStringList dump(Catalog& catalog) {
    // Every query is ordered, so the dump does not depend on the order the rows are stored in.
    return rowsOf(catalog, {"SELECT * FROM item ORDER BY domain, path",
                            "SELECT * FROM domainState ORDER BY domain",
                            "SELECT * FROM fileSizeCount ORDER BY size",
                            "SELECT * FROM downloadedTotal ORDER BY domain"});
}

QStringList namesOf(const QList<CatalogItem>& items) {
    QStringList names;
    for (const CatalogItem& item : items) {
        names.append(item.name);
    }
    return names;
}

}  // namespace zephrilon::fixtures
