#include "Platform/Desktop/AutostartEntry.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Paths.h"

namespace zephrilon::AutostartEntry {

namespace {

// A value of a string key: backslashes and control characters escaped, a leading space kept.
QString escapedValue(const QString& text) {
    QString escaped;
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '\\':
                escaped += QStringLiteral("\\\\");
                break;
            case '\n':
                escaped += QStringLiteral("\\n");
                break;
            case '\t':
                escaped += QStringLiteral("\\t");
                break;
            case '\r':
                escaped += QStringLiteral("\\r");
                break;
            default:
                escaped += c;
        }
    }
    if (escaped.startsWith(' ')) {
        escaped.replace(0, 1, QStringLiteral("\\s"));
    }
    return escaped;
}

// One argument of an Exec line: in double quotes, where a quote, backquote, dollar sign or
// backslash takes a backslash before it; a percent sign is doubled, as everywhere in Exec (a
// single one starts a field code). The value escaping of escapedValue() comes on top.
QString quotedArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

QString path(const QString& name) {
    return Paths::join(Paths::home(),
                       QStringLiteral(".config/autostart/") + name + QStringLiteral(".desktop"));
}

void write(const QString& path, const QString& name, const QStringList& arguments) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!Paths::ensurePrivateFolder(folder)) {
        throw AtomicFileError(QStringLiteral("cannot create %1: %2")
                                  .arg(folder, QString::fromLocal8Bit(std::strerror(errno)))
                                  .toStdString());
    }
    QStringList exec;
    for (const QString& argument : arguments) {
        exec.append(quotedArgument(argument));
    }
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=%1\n"
                              "Exec=%2\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(escapedValue(name), escapedValue(exec.join(' ')));
    AtomicFile::writePrivate(path, entry.toUtf8());
}

}  // namespace zephrilon::AutostartEntry
