#pragma once

#include <QString>

namespace zephrilon::LogFile {

// How large a log grows before it is rotated: the file becomes "<name>.1", replacing the one
// before, and a new one starts. A log and its older copy together stay under twice this.
inline constexpr qint64 defaultLimit = qint64(4) << 20;
// The limit in force: defaultLimit, unless ZEPHRILON_LOG_LIMIT_BYTES gives another (tests).
qint64 limit();
// Where the older part of the log at `path` is kept.
QString olderPath(const QString& path);

// Sends this process's log to the file at `path` (appended to, made with mode 0600), one line
// per message with its time, level and category, rotated at limit(). `echo`: each message also
// goes where it went before (standard error). False when the file cannot be opened; the log then
// stays where it was.
bool install(const QString& path, bool echo);

// For a log another process appends to (O_APPEND) and never rotates itself: once it is past
// limit(), its bytes are kept as olderPath() and it is emptied in place, the writer going on at
// its new end. Lines written between the copy and the emptying are lost. Whether it was rotated.
bool trim(const QString& path);

}  // namespace zephrilon::LogFile
