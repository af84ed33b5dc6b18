/*
 * Turns each health case into the text shown for it: fixed words for the usual states, the stored
 * message for attention and offline.
 */
#include "App/Model/Health.h"

namespace zephrilon {

QString Health::text() const {
    switch (kind_) {
        case Case::ready:
            return QStringLiteral("Ready");
        case Case::syncing:
            return QStringLiteral("Updating");
        case Case::checking:
            return QStringLiteral("Checking\u2026");
        case Case::notRegistered:
            return QStringLiteral("Not showing in the file manager");
        case Case::attention:
        case Case::offline:
            return message_;
    }
    // Reached only for a value outside the named cases.
    return {};
}

}  // namespace zephrilon
