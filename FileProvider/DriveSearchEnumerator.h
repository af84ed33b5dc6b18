#pragma once

#include <QString>
#include <memory>

#include "Platform/FileProvider/FileProviderEnumerator.h"

namespace zephrilon {

class Catalog;

// Finds the drive's catalogued items whose name contains the query, without asking the rclone
// service. There is always exactly one page, of at most the observer's page size, and it is
// given before enumerateSearchResults returns.
class DriveSearchEnumerator final : public FileProviderSearchEnumerator {
public:
    // Without a catalog every search finds nothing.
    DriveSearchEnumerator(QString query, QString domain, std::shared_ptr<Catalog> catalog);

    // The page is not used: a later page is the same single page again.
    void enumerateSearchResults(std::shared_ptr<FileProviderSearchObserver> observer,
                                const FileProviderPage& page) override;
    void invalidate() override {}

private:
    QString query_;
    QString domain_;
    std::shared_ptr<Catalog> catalog_;
};

}  // namespace zephrilon
