/*
 * Chooses one of four fixed sentences by which of the two drive lists are empty. Only the mixed
 * case names drives: for indexed {"A"} and notIndexed {"B","C"} it reads "Fully indexed except B,
 * C, which covers only folders opened in the file manager."
 */
#include "App/Text/CoverageNote.h"

namespace zephrilon::CoverageNote {

QString text(const QStringList& indexed, const QStringList& notIndexed) {
    if (indexed.isEmpty() && notIndexed.isEmpty()) {
        return QStringLiteral("No drives were searched.");
    }
    if (indexed.isEmpty()) {
        return QStringLiteral(
            "Covers folders that have been opened in the file manager. Index a drive in Zephrilon "
            "to cover all of it.");
    }
    if (notIndexed.isEmpty()) {
        return QStringLiteral(
            "Every drive listed here is fully indexed, so this covers all of their contents.");
    }
    return QStringLiteral("Fully indexed except ") + notIndexed.join(QStringLiteral(", ")) +
           QStringLiteral(", which covers only folders opened in the file manager.");
}

}  // namespace zephrilon::CoverageNote
