#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/FileProvider/FileProviderHost.h"

namespace zephrilon {

// The host's transfers in flight, as the manager's global progress shows them: per kind, the
// items whose content is being fetched (resp. sent), with the item's size as the total and the
// bytes moved since its first transfer began as completed. An item counts while any transfer
// of it runs and for a second after the last one ended, so the fetches that follow a
// sequential reader make one transfer of the file that only grows. Loop thread only.
class TransferActivity {
public:
    enum class Kind { downloading, uploading };

    // One transfer under way; the item's figures lose it when it is released.
    class Transfer {
    public:
        ~Transfer();
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;
        // Bytes of this transfer that have arrived (resp. gone).
        void advance(qint64 bytes);

    private:
        friend class TransferActivity;
        Transfer(std::weak_ptr<TransferActivity*> owner, Kind kind, QString identifier)
            : owner_(std::move(owner)), kind_(kind), identifier_(std::move(identifier)) {}

        std::weak_ptr<TransferActivity*> owner_;
        Kind kind_;
        QString identifier_;
    };

    TransferActivity();
    ~TransferActivity();

    // A transfer of the item's content begins; `size` is the item's size when known.
    std::unique_ptr<Transfer> begin(Kind kind, const QString& identifier,
                                    std::optional<qint64> size);
    FileProviderHost::TransferFigures figures(Kind kind) const;
    // How many files failed to upload and wait to be tried again.
    void setFailedUploads(qint64 count);
    // Called after every change of the figures.
    void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

private:
    using Clock = std::chrono::steady_clock;
    struct Item {
        qint64 total = 0;
        qint64 completed = 0;
        int running = 0;
        Clock::time_point ended;  // when the last transfer ended, while none runs
    };

    QHash<QString, Item>& items(Kind kind) { return kind == Kind::downloading ? down_ : up_; }
    void advance(Kind kind, const QString& identifier, qint64 bytes);
    void end(Kind kind, const QString& identifier);
    // Drops the items whose last transfer ended a while ago.
    void expire();
    void changed();

    QHash<QString, Item> down_;
    QHash<QString, Item> up_;
    qint64 failedUploads_ = 0;
    std::function<void()> changed_;
    QTimer expiry_;
    // Transfers may outlive the activity (a fetch still running when the host stops).
    std::shared_ptr<TransferActivity*> self_;
};

}  // namespace zephrilon
