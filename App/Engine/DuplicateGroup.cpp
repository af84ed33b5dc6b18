/*
 * Gives a group its identity and tests its copies: whether they lie on more than one drive, and
 * whether every copy carries the same hash.
 */
#include "App/Engine/DuplicateGroup.h"

namespace zephrilon {

QString DuplicateGroup::id() const {
    return QString::number(size) + QChar(0x0001) + name.toLower();
}

bool DuplicateGroup::spansDrives() const {
    for (const DuplicateCandidate& copy : copies) {
        if (copy.domain != copies.first().domain) {
            return true;
        }
    }
    return false;
}

bool DuplicateGroup::isHashConfirmed() const {
    if (copies.isEmpty()) {
        return false;
    }
    for (const DuplicateCandidate& copy : copies) {
        // A copy without a hash ends the check at once, so a group where no copy has one is never
        // confirmed.
        if (!copy.hash || copy.hash != copies.first().hash) {
            return false;
        }
    }
    return true;
}

}  // namespace zephrilon
