/*
 * Keeps one table of items being fetched and one of items being sent, keyed by identifier, and
 * sums them into the figures the host reports. begin adds or reuses an item and hands back a
 * Transfer handle, whose advance and destructor reach the activity through a weak pointer. When an
 * item's last handle ends, a single-shot timer drops it once it has been idle for the linger time.
 */
#include "FileProvider/Host/TransferActivity.h"

#include <algorithm>

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// How long an item stays after its last transfer ended: a reader's next fetch continues it.
constexpr auto linger = 1s;

}  // namespace

TransferActivity::Transfer::~Transfer() {
    if (const auto owner = owner_.lock()) {
        (*owner)->end(kind_, identifier_);
    }
}

void TransferActivity::Transfer::advance(qint64 bytes) {
    if (const auto owner = owner_.lock()) {
        (*owner)->advance(kind_, identifier_, bytes);
    }
}

// self_ is the only owner of the pointer that transfers hold, so once the activity is destroyed
// every Transfer's lock fails and its calls do nothing.
TransferActivity::TransferActivity() : self_(std::make_shared<TransferActivity*>(this)) {
    expiry_.setSingleShot(true);
    QObject::connect(&expiry_, &QTimer::timeout, [this] { expire(); });
}

TransferActivity::~TransferActivity() = default;

std::unique_ptr<TransferActivity::Transfer> TransferActivity::begin(Kind kind,
                                                                    const QString& identifier,
                                                                    std::optional<qint64> size) {
    QHash<QString, Item>& all = items(kind);
    auto it = all.find(identifier);
    if (it == all.end()) {
        // An existing item keeps its total and bytes, so a fetch begun within the linger continues
        // the same figures; a new item starts at the given size, or 0 when the size is unknown or
        // negative.
        it = all.insert(identifier, Item{std::max<qint64>(size.value_or(0), 0), 0, 0, {}});
    }
    ++it->running;
    changed();
    return std::unique_ptr<Transfer>(new Transfer(self_, kind, identifier));
}

void TransferActivity::advance(Kind kind, const QString& identifier, qint64 bytes) {
    const auto it = items(kind).find(identifier);
    if (it == items(kind).end() || bytes <= 0) {
        return;
    }
    it->completed += bytes;
    // A size that was unknown, or smaller than what came, grows with the bytes.
    it->total = std::max(it->total, it->completed);
    changed();
}

void TransferActivity::end(Kind kind, const QString& identifier) {
    const auto it = items(kind).find(identifier);
    if (it == items(kind).end()) {
        return;
    }
    if (--it->running == 0) {
        it->ended = Clock::now();
        // One timer serves all items: if it is already running, expire recomputes the nearest
        // deadline and picks this item up then.
        if (!expiry_.isActive()) {
            expiry_.start(linger);
        }
    }
}

void TransferActivity::expire() {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::duration> next;
    bool dropped = false;
    for (QHash<QString, Item>* all : {&down_, &up_}) {
        for (auto it = all->begin(); it != all->end();) {
            if (it->running == 0 && now - it->ended >= linger) {
                it = all->erase(it);
                dropped = true;
                continue;
            }
            if (it->running == 0) {
                // For example, an item that ended 300 ms ago has 700 ms left; rounding up keeps
                // the timer from firing before the earliest item is due.
                const Clock::duration left = linger - (now - it->ended);
                next = next ? std::min(*next, left) : left;
            }
            ++it;
        }
    }
    if (next) {
        expiry_.start(std::chrono::ceil<std::chrono::milliseconds>(*next));
    }
    if (dropped) {
        changed();
    }
}

void TransferActivity::setFailedUploads(qint64 count) {
    if (count != failedUploads_) {
        failedUploads_ = count;
        changed();
    }
}

FileProviderHost::TransferFigures TransferActivity::figures(Kind kind) const {
    FileProviderHost::TransferFigures figures;
    figures.failed = kind == Kind::uploading ? failedUploads_ : 0;
    for (const Item& item : kind == Kind::downloading ? down_ : up_) {
        figures.completed += item.completed;
        figures.total += item.total;
        ++figures.files;
    }
    return figures;
}

void TransferActivity::changed() {
    if (changed_) {
        changed_();
    }
}

}  // namespace zephrilon
