#include "FileProvider/Host/TransferActivity.h"

#include <algorithm>

namespace zephrilon {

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

TransferActivity::TransferActivity() : self_(std::make_shared<TransferActivity*>(this)) {}

TransferActivity::~TransferActivity() = default;

std::unique_ptr<TransferActivity::Transfer> TransferActivity::begin(Kind kind,
                                                                    const QString& identifier,
                                                                    std::optional<qint64> size) {
    Item& item = items(kind)[identifier];
    if (item.running == 0) {
        item = Item{std::max<qint64>(size.value_or(0), 0), 0, 0};
    }
    ++item.running;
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
        items(kind).erase(it);
    }
    changed();
}

FileProviderHost::TransferFigures TransferActivity::figures(Kind kind) const {
    FileProviderHost::TransferFigures figures;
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
