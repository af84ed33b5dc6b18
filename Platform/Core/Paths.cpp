/*
 * Builds the app's file-system locations from HOME through join, so a HOME that is unset or
 * relative yields empty paths rather than paths under the root. Of the locations, only
 * appGroupContainer creates its folder, through ensurePrivateFolder. The resources folder takes an
 * environment override, but helper programs ignore it. The executable's folder comes from
 * QCoreApplication when one exists, otherwise from /proc/self/exe.
 */
#include "Platform/Core/Paths.h"

#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>

namespace zephrilon::Paths {

QString home() {
    const QString value = qEnvironmentVariable("HOME");
    // A relative value such as "home/u" counts as no home and gives an empty result.
    if (value.isEmpty() || !QDir::isAbsolutePath(value)) {
        return {};
    }
    // cleanPath drops a trailing slash and doubled slashes: "/home/u/" becomes "/home/u".
    return QDir::cleanPath(value);
}

QString fileNameFor(const QString& text) {
    // With no exclusions and "." forced into the encoded set, only letters, digits, '-', '_' and
    // '~' stay literal: "a.b/c" becomes "a%2Eb%2Fc".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, {}, "."));
}

QString join(const QString& base, const QString& relative) {
    // cleanPath also resolves ".." in `relative`: ("/home/u", "x/../y") gives "/home/u/y".
    return base.isEmpty() ? QString() : QDir::cleanPath(base + '/' + relative);
}

QString dataHome() {
    return join(home(), QStringLiteral(".local/share"));
}

QString appGroupContainer() {
    const QString path = join(dataHome(), QLatin1String(appGroupName));
    if (path.isEmpty() || !ensurePrivateFolder(path)) {
        return {};
    }
    return path;
}

QString supportFolder() {
    return join(dataHome(), QStringLiteral("Zephrilon"));
}

QString cloudStorage() {
    return join(home(), QStringLiteral("CloudStorage"));
}

QString configFolder() {
    return join(home(), QStringLiteral(".config/zephrilon"));
}

QString executableFolder() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    // section drops the last component: "/opt/z/bin/app" becomes "/opt/z/bin"; an unresolvable
    // link gives an empty string.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
}

namespace {

QString shippedResourcesFolder() {
    // For example, "/opt/z/bin" becomes "/opt/z/share/zephrilon".
    return QDir::cleanPath(executableFolder() + QStringLiteral("/../share/zephrilon"));
}

}  // namespace

QString resourcesFolder() {
    const QString overridden = qEnvironmentVariable("ZEPHRILON_RESOURCES");
    if (!overridden.isEmpty()) {
        // The override is returned as set, neither cleaned nor checked for being absolute.
        return overridden;
    }
    return shippedResourcesFolder();
}

QString helperProgram(const QString& name) {
    return shippedResourcesFolder() + QLatin1Char('/') + name;
}

bool ensurePrivateFolder(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QString clean = QDir::cleanPath(path);
    // An existing directory is accepted as it stands; its mode is not changed to 0700.
    if (QFileInfo(clean).isDir()) {
        return true;
    }
    const int slash = clean.lastIndexOf('/');
    // Parents are created first, from the root down; a slash at index 0, as in "/a", ends the
    // recursion at the root.
    if (slash > 0 && !ensurePrivateFolder(clean.left(slash))) {
        return false;
    }
    const QByteArray native = QFile::encodeName(clean);
    // EEXIST also comes for a file of that name, which is no folder to use.
    return ::mkdir(native.constData(), 0700) == 0 || (errno == EEXIST && QFileInfo(clean).isDir());
}

}  // namespace zephrilon::Paths
