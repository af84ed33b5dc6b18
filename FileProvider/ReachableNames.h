#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "Platform/Core/Async.h"
#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneEntry.h"

namespace zephrilon {

// Which listed names reach their items. The service hands names over as JSON, which holds no
// bytes that are not UTF-8: it puts U+FFFD in their place, so such a file lists under a name
// that reaches nothing (two of them under one name). A listed name holding U+FFFD counts as
// reachable only once the service found an item at it; the others are left out of what the
// drive shows, while their rows stay as the listing wrote them (the files are there). Shared by
// a drive's enumerators; loop thread only.
class ReachableNames {
public:
    // Asks the service about the listed names of the folder that may hold replaced bytes: a
    // name that reaches an item stands once among the entries, as the service found it there;
    // the others stay as listed and are logged, once per folder. Throws what the service threw.
    QCoro::Task<void> check(const RcloneClient& client, QString folder, QList<RcloneEntry>& entries,
                            CancellationToken cancel);
    // Whether the row may show, resp. the path be listed: false when a name on the way holds
    // U+FFFD and was not found reachable.
    bool reaches(const CatalogItem& row) const { return reaches(row.path); }
    bool reaches(const QString& path) const;

private:
    static bool doubtful(const QString& name);

    QHash<QString, bool> checked_;  // by path
    QSet<QString> logged_;          // folders
};

}  // namespace zephrilon
