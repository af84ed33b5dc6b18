/*
 * Finds, reads, writes and sets aside agent state files in the app-group container, and converts
 * the values their records share (dates, UUIDs, optional strings) to and from JSON. Every file
 * operation starts from path(), so without a container reads give nothing, writes give false and
 * setAside does nothing. The value readers throw DecodingError. readEntries catches that error one
 * entry at a time, so a bad entry drops only itself, while loadOrSetAside in the header catches it
 * for a whole file.
 */
#include "App/Agent/AgentFiles.h"

#include <QFile>
#include <QJsonArray>
#include <cmath>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/JsonRead.h"
#include "Platform/Core/Logging.h"
#include "Shared/Config/AppGroup.h"

namespace zephrilon::AgentFiles {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr qint64 referenceMSecs = 978'307'200'000;
// Dates further than this from the reference date (some 285,000 years) are refused, so the
// conversion to milliseconds stays within range.
constexpr double largestSeconds = 9e12;

}  // namespace

std::optional<QString> path(const QString& name) {
    const auto container = AppGroup::containerURL();
    if (!container) {
        return std::nullopt;
    }
    // The name is appended as given, after one slash.
    return *container + '/' + name;
}

std::optional<QByteArray> read(const QString& name) {
    const auto file = path(name);
    if (!file) {
        return std::nullopt;
    }
    QFile input(*file);
    // A missing file and an unreadable one give the same empty answer, so callers cannot tell them
    // apart.
    if (!input.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return input.readAll();
}

void setAside(const QString& name, const DecodingError& error) {
    const auto file = path(name);
    if (!file) {
        return;
    }
    // Only the log message depends on the outcome: it names the copy's path when a copy was made.
    const std::optional<QString> aside = AtomicFile::keepCopy(*file);
    if (!aside) {
        qCWarning(lcAgent, "%s does not decode (%s) and could not be copied aside",
                  qUtf8Printable(name), error.what());
        return;
    }
    qCWarning(lcAgent, "%s does not decode (%s); it was copied to %s and a new one begun",
              qUtf8Printable(name), error.what(), qUtf8Printable(*aside));
}

void readEntries(const QByteArray& bytes, const QString& name,
                 const std::function<void(const QJsonValue&)>& read) {
    // A failure here, such as bytes that are not an object or no "entries" array, is not caught
    // and reaches the caller. Only errors inside the loop are caught.
    const QJsonArray entries = JsonRead::array(JsonRead::object(bytes), QStringLiteral("entries"));
    for (qsizetype index = 0; index < entries.size(); ++index) {
        try {
            // If entry 2 throws, it is logged with its index and entry 3 is still read.
            read(entries[index]);
        } catch (const DecodingError& error) {
            qCWarning(lcAgent, "left out entry %lld of %s, which does not decode: %s",
                      static_cast<long long>(index), qUtf8Printable(name), error.what());
        }
    }
}

bool write(const QString& name, const QByteArray& bytes) {
    const auto file = path(name);
    if (!file) {
        return false;
    }
    try {
        AtomicFile::writePrivate(*file, bytes);
        return true;
    } catch (const AtomicFileError& error) {
        // The state stays in memory; the next change tries again.
        qCWarning(lcAgent, "%s", error.what());
        return false;
    }
}

QJsonValue dateValue(const QDateTime& date) {
    // A date 1,500 ms after the reference gives 1.5. A date before the reference gives a negative
    // number.
    return double(date.toMSecsSinceEpoch() - referenceMSecs) / 1000.0;
}

QDateTime date(const QJsonObject& parent, const QString& key) {
    const double seconds = JsonRead::number(parent, key);
    // The negated comparison also refuses NaN, because every comparison with NaN is false.
    if (!(std::fabs(seconds) <= largestSeconds)) {
        throw DecodingError(QStringLiteral("\"%1\" is not a date").arg(key));
    }
    // llround rounds to the nearest millisecond: 1.5004 seconds becomes 1500.4 and then 1500 ms
    // added to the reference.
    return QDateTime::fromMSecsSinceEpoch(referenceMSecs + std::llround(seconds * 1000.0), Qt::UTC);
}

QString uuidText(const QUuid& uuid) {
    // Qt writes the hex digits in lower case, so they are upper-cased to match the shared
    // encoding.
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QUuid uuid(const QJsonObject& parent, const QString& key) {
    const QString text = JsonRead::string(parent, key);
    const QUuid value = QUuid::fromString(text);
    // fromString also takes braces, and gives the null UUID for text it cannot read.
    if (text.size() != 36 || (value.isNull() && text != QUuid().toString(QUuid::WithoutBraces))) {
        throw DecodingError(QStringLiteral("\"%1\" is not a UUID").arg(key));
    }
    return value;
}

std::optional<QString> optionalString(const QJsonObject& parent, const QString& key) {
    const QJsonValue value = parent.value(key);
    // Null is read like absence, but insertOptional never writes null: it leaves the key out.
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw DecodingError(QStringLiteral("\"%1\" is not a string").arg(key));
    }
    return value.toString();
}

void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value) {
    if (value) {
        object.insert(key, *value);
    }
}

}  // namespace zephrilon::AgentFiles
