#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <optional>

namespace zephrilon::FileProviderMount {

// Whether this machine lets the user mount file systems in user space: the FUSE device (the
// kernel's, open to the user) and the fusermount3 helper are both there.
bool isUsable();
// What is missing for that, one line per thing ("/dev/fuse: no such device"); empty when
// nothing is.
QString unusableReason();

// One line of /proc/self/mountinfo.
struct Entry {
    QString mountPoint;
    QString type;          // "fuse.zephrilon" for a domain's mount
    QString source;        // "zephrilon"
    QString superOptions;  // of the file system ("rw,user_id=1000,...,default_permissions")
};

// A field of /proc/self/mountinfo as text: space, tab, newline and backslash come as octal
// escapes ("\040").
QString unescape(const QByteArray& field);
// The topmost mount at `path`, if one is there.
std::optional<Entry> find(const QString& path);
// True when `path` is a folder with anything in it.
bool hasContent(const QString& path);
// Detaches the mount at `path` now, even while something still uses it
// (`fusermount3 -u -z`). True when nothing is mounted there afterwards.
QCoro::Task<bool> unmountLazily(QString path);

}  // namespace zephrilon::FileProviderMount
