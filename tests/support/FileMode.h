#pragma once

#include <sys/stat.h>
#include <QFile>
#include <QString>

namespace zephrilon::fixtures {

// The permission bits of a file as the system stores them (e.g. 0600), or -1 when missing.
inline int fileMode(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return -1;
    }
    return int(status.st_mode & 07777);
}

}  // namespace zephrilon::fixtures
