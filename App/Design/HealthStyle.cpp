/*
 * Maps a drive's Health case to the symbol name and theme colour the views show, and folds a map
 * of health values into counts, summary texts and the tray's icon name. The counting helpers all
 * build on isHealthy and needsAttention, so changing which cases count as healthy moves the
 * counts, texts and badge together.
 */
#include "App/Design/HealthStyle.h"

#include <algorithm>

#include "App/Design/Theme.h"

namespace zephrilon {

bool HealthStyle::isHealthy(const Health& health) {
    return health.kind() == Health::Case::ready || health.kind() == Health::Case::syncing;
}

bool HealthStyle::needsAttention(const Health& health) {
    // Checking is neither healthy nor a problem, so of the six cases the switches below name, only
    // notRegistered, attention and offline pass.
    return !isHealthy(health) && health.kind() != Health::Case::checking;
}

int HealthStyle::needAttentionCount(const HealthMap& health) {
    // Iterating a QHash visits its values, so count_if hands each drive's Health straight to
    // needsAttention.
    return int(std::count_if(health.cbegin(), health.cend(), &needsAttention));
}

int HealthStyle::checkingCount(const HealthMap& health) {
    return int(std::count_if(health.cbegin(), health.cend(), [](const Health& state) {
        return state.kind() == Health::Case::checking;
    }));
}

QString HealthStyle::needAttentionText(int count) {
    return QStringLiteral("%1 drive%2 need attention")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString HealthStyle::checkingText(int count) {
    return count == 1 ? QStringLiteral("checking 1 drive")
                      : QStringLiteral("checking %1 drives").arg(count);
}

QString HealthStyle::badgeSymbol(const HealthMap& health) {
    return needAttentionCount(health) > 0 ? QStringLiteral("externaldrive.badge.exclamationmark")
                                          : QStringLiteral("externaldrive");
}

QString HealthStyle::symbol(const Health& health) {
    switch (health.kind()) {
        case Health::Case::ready:
            return QStringLiteral("checkmark.circle.fill");
        case Health::Case::syncing:
            return QStringLiteral("arrow.triangle.2.circlepath");
        case Health::Case::checking:
            return QStringLiteral("arrow.clockwise");
        case Health::Case::notRegistered:
        // Not showing in the file manager gets the same warning triangle and tint as attention.
        case Health::Case::attention:
            return QStringLiteral("exclamationmark.triangle.fill");
        case Health::Case::offline:
            return QStringLiteral("bolt.horizontal.circle.fill");
    }
    // A kind outside the listed cases falls through to an empty name here, and to an invalid
    // QColor in tint().
    return {};
}

QColor HealthStyle::tint(const Health& health) {
    switch (health.kind()) {
        case Health::Case::ready:
            return Theme::ok();
        case Health::Case::syncing:
            return Theme::accent();
        case Health::Case::checking:
            return Theme::secondary();
        case Health::Case::notRegistered:
        case Health::Case::attention:
            return Theme::warn();
        case Health::Case::offline:
            return Theme::critical();
    }
    return {};
}

}  // namespace zephrilon
