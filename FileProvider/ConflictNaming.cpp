#include "FileProvider/ConflictNaming.h"

#include <QLocale>

namespace zephrilon::ConflictNaming {

namespace {

// The name with `insert` between its base and its extension.
QString inserted(const QString& fileName, const QString& insert) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot <= 0 || dot == fileName.size() - 1) {
        return fileName + insert;
    }
    return fileName.left(dot) + insert + fileName.mid(dot);
}

}  // namespace

QString name(const QString& fileName, const QDateTime& date) {
    // The C locale writes the digits as they are in every locale.
    const QString when =
        QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    return inserted(fileName, QStringLiteral(" (conflicted copy %1)").arg(when));
}

QString numbered(const QString& fileName, int number) {
    return inserted(fileName, u' ' + QString::number(number));
}

}  // namespace zephrilon::ConflictNaming
