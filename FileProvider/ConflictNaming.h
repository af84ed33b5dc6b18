#pragma once

#include <QDateTime>
#include <QString>

namespace zephrilon::ConflictNaming {

// The name of the copy that keeps a local edit the drive's newer version did not take:
// "Budget (conflicted copy 2025-01-31 at 09.05.07).xlsx" for "Budget.xlsx", the date in local
// wall-clock time. The extension is the text after the name's last dot, unless that dot is the
// first or the last character ("archive.tar.gz" keeps "gz"; ".env" and "notes" have none).
QString name(const QString& fileName, const QDateTime& date);
// The name with a number, for the next free place beside a taken one: "b 2.txt" for "b.txt"
// and 2, "notes 3" for "notes" and 3.
QString numbered(const QString& fileName, int number);

}  // namespace zephrilon::ConflictNaming
