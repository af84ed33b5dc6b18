#pragma once

#include <QString>
#include <optional>

namespace zephrilon::AgentPath {

// The answers to a path with an empty, "." or ".." segment, and to one with a character that
// could disguise a name.
QString invalidText();
QString disguisingText();

// Why an assistant's path may not reach the catalog and the service, or nothing when it may:
// "" (the top) or segments that are neither empty (no leading, trailing or doubled "/"), "."
// nor "..", with no control character (U+0000 to U+001F, U+007F to U+009F) and no
// text-direction override or isolate (U+202A to U+202E, U+2066 to U+2069), which can make a
// name show in the file manager as something it is not ("invoice\u202Efdp.exe"). A leading "["
// is a plain name.
std::optional<QString> refusal(const QString& path);

}  // namespace zephrilon::AgentPath
