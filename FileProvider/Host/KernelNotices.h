#pragma once

#include <QByteArray>
#include <QList>

namespace zephrilon {

// What the kernel holds that a request made stale beyond what the request's own reply tells
// it: a name now standing for something else, a file whose cached pages and attributes are
// wrong. They are sent once the request has been answered, never while one that touches the
// same folder or file waits for its answer (the kernel holds their locks then: libfuse's
// deadlock rule).
struct KernelNotices {
    struct Entry {
        quint64 parent = 0;
        QByteArray name;
    };

    QList<Entry> entries;
    QList<quint64> inodes;
};

}  // namespace zephrilon
