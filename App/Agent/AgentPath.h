#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace zephrilon::AgentPath {

// The system's limits: the most bytes of a path, and of one name in it.
constexpr qsizetype maximumPathBytes = 4096;
constexpr qsizetype maximumNameBytes = 255;

// The answers to a path with an empty, "." or ".." segment, to one with a character that could
// disguise a name, and to one beyond the system's limits.
QString invalidText();
QString disguisingText();
QString tooLongText();
// The answer to a path where nothing is, or nothing an assistant may reach.
QString noSuchFileText();
// The answer for a drive whose files' places cannot be told for certain.
QString unknownStorageText();
// The answers to a path that is a link, and to one that goes through the link `link` (the
// path's leading segments up to it).
QString linkText();
QString throughLinkText(const QString& link);

// Why an assistant's path may not reach the catalog and the service, or nothing when it may:
// "" (the top) or segments that are neither empty (no leading, trailing or doubled "/"), "."
// nor "..", with no control character (U+0000 to U+001F, U+007F to U+009F) and no
// text-direction override or isolate (U+202A to U+202E, U+2066 to U+2069), which can make a
// name show in the file manager as something it is not ("invoice\u202Efdp.exe"). A leading "["
// is a plain name. A path longer in UTF-8 than `maximumPathBytes`, or with a segment longer
// than `maximumNameBytes`, is refused before anything else looks at it. A name the mounts keep
// for their uploads in flight (RcloneClient::temporaryUploadPrefix) is answered as no file.
std::optional<QString> refusal(const QString& path);

// Why `path` may not be used on a drive whose files lie in the local folder `folder`, where
// `places` are where it may lie inside it (one segment for each of its own): one of them is a
// link, or goes through one, and a link can lead anywhere on this computer. Each place is
// looked at segment by segment from the folder down, as far as it exists. Nothing when none
// is or passes through a link.
std::optional<QString> linkRefusal(const QString& path, const QString& folder,
                                   const QStringList& places);

}  // namespace zephrilon::AgentPath
