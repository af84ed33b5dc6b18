#include "Platform/Core/ContentType.h"

#include <QMimeDatabase>

namespace zephrilon::ContentType {

QString forFileName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    // Only the extension is matched, so neither the rest of the name ("Makefile",
    // "archive.tar.gz") nor the file's content changes the answer. Where nothing matches, the
    // database answers its default type, application/octet-stream.
    return QMimeDatabase()
        .mimeTypeForFile(hasExtension ? QStringLiteral("file") + name.mid(dot) : QString(),
                         QMimeDatabase::MatchExtension)
        .name();
}

}  // namespace zephrilon::ContentType
