#include "Platform/Core/Defaults.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/DamagedFiles.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"

namespace zephrilon::Defaults {

namespace {

// Empty when there is no usable home: nothing is then read or kept.
QString settingsFile() {
    Paths::ensurePrivateFolder(Paths::configFolder());
    return fileURL();
}

// The settings' file content for these values, in the format QSettings reads. Written by
// QSettings into a file of its own, whose bytes are taken. Throws AtomicFileError.
QByteArray encoded(const QVariantMap& values) {
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        throw AtomicFileError("no room to prepare the settings");
    }
    const QString path = scratch.filePath(QStringLiteral("defaults.conf"));
    {
        QSettings store(path, QSettings::IniFormat);
        for (auto value = values.cbegin(); value != values.cend(); ++value) {
            store.setValue(value.key(), value.value());
        }
        store.sync();
        if (store.status() != QSettings::NoError) {
            throw AtomicFileError("cannot prepare the settings");
        }
    }
    QFile file(path);
    if (!values.isEmpty() && !file.open(QIODevice::ReadOnly)) {
        throw AtomicFileError("cannot prepare the settings");
    }
    return values.isEmpty() ? QByteArray() : file.readAll();
}

QVariantMap valuesIn(const QSettings& store) {
    // A key QSettings made of a line that is no setting (bytes of junk) is left out.
    static const QRegularExpression settingName(QStringLiteral("^[A-Za-z0-9_./-]+$"));
    QVariantMap values;
    for (const QString& key : store.allKeys()) {
        if (settingName.match(key).hasMatch()) {
            values.insert(key, store.value(key));
        }
    }
    return values;
}

// Writes the file whole through the app's checked atomic write; a failure leaves it as it was.
bool store(const QString& file, const QVariantMap& values) {
    try {
        AtomicFile::writePrivate(file, encoded(values));
        return true;
    } catch (const AtomicFileError& error) {
        qCWarning(lcConfig, "cannot save the settings in %s: %s", qUtf8Printable(file),
                  error.what());
        return false;
    }
}

struct Read {
    QVariantMap values;
    // False while the file does not read and no copy of it could be kept: it is not written
    // over then.
    bool writable = true;
};

// The file's settings. A file that does not read as settings is kept aside first (a copy, or
// whatever stands in the file's place moved away), and what could be read of it is written
// back: nothing the user set up is lost without a word.
Read readSettings(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink()) {
        return {};
    }
    if (!info.isFile()) {
        return {{}, DamagedFiles::setAside(file).has_value()};
    }
    const QSettings settings(file, QSettings::IniFormat);
    Read read{valuesIn(settings)};
    // Every line written ends in a line break: a file that does not was cut short.
    QFile raw(file);
    const bool cut = raw.open(QIODevice::ReadOnly) && raw.size() > 0 && raw.seek(raw.size() - 1) &&
                     raw.read(1) != "\n";
    raw.close();
    if (settings.status() == QSettings::FormatError || cut) {
        // One copy of each damaged version, also when what was read cannot be written back.
        static QMutex mutex;
        static QHash<QString, QString> copied;  // path: the version of the file kept aside
        const QString version = QStringLiteral("%1 %2 %3")
                                    .arg(info.size())
                                    .arg(info.lastModified().toMSecsSinceEpoch())
                                    .arg(info.metadataChangeTime().toMSecsSinceEpoch());
        const QMutexLocker lock(&mutex);
        if (copied.value(file) != version) {
            if (!DamagedFiles::keepCopy(file)) {
                return {read.values, false};
            }
            copied.insert(file, version);
        }
        store(file, read.values);
    }
    return read;
}

}  // namespace

QString fileURL() {
    return Paths::join(Paths::configFolder(), QStringLiteral("defaults.conf"));
}

QVariant value(const QString& key, const QVariant& fallback) {
    const QString file = settingsFile();
    if (file.isEmpty()) {
        return fallback;
    }
    return readSettings(file).values.value(key, fallback);
}

bool boolValue(const QString& key, bool fallback) {
    return value(key, fallback).toBool();
}

QString stringValue(const QString& key) {
    return value(key).toString();
}

void setValue(const QString& key, const QVariant& value) {
    const QString file = settingsFile();
    if (file.isEmpty()) {
        return;
    }
    Read read = readSettings(file);
    read.values.insert(key, value);
    if (read.writable) {
        store(file, read.values);
    }
}

void remove(const QString& key) {
    const QString file = settingsFile();
    if (file.isEmpty()) {
        return;
    }
    Read read = readSettings(file);
    // Keys below it go with it, as QSettings removes them.
    const QString group = key + u'/';
    read.values.removeIf(
        [&](const auto& entry) { return entry.key() == key || entry.key().startsWith(group); });
    if (read.writable) {
        store(file, read.values);
    }
}

}  // namespace zephrilon::Defaults
