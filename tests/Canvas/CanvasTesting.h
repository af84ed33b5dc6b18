#pragma once

#include <QList>
#include <QString>

#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon::fixtures {

// Lists these file names (a name with "/" goes into that folder, which is listed too) into the
// test HOME's catalog as the top of the drive, as a crawl would, each file `size` bytes.
void catalogue(const RuntimeConfig::Drive& drive, const QStringList& paths, qint64 size = 100);

// A catalogued file of the drive, as a search hit holds it.
CatalogItem catalogFile(const RuntimeConfig::Drive& drive, const QString& name);

}  // namespace zephrilon::fixtures
