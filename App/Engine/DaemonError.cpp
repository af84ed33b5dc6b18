/*
 * Maps each DaemonError case to the sentence shown to the user, which also serves as what()'s
 * text.
 */
#include "App/Engine/DaemonError.h"

namespace zephrilon {

// kind_ is declared before what_, so description() can read it here.
DaemonError::DaemonError(Case kind) : kind_(kind), what_(description().toStdString()) {}

QString DaemonError::description() const {
    switch (kind_) {
        case Case::noContainer:
            return QStringLiteral(
                "Zephrilon cannot reach its shared container. Reinstall the app.");
        case Case::noPort:
            return QStringLiteral("No free local port was available for the background service.");
    }
    // Reached only for a value outside both enumerators, giving an empty sentence and an empty
    // what().
    return {};
}

}  // namespace zephrilon
