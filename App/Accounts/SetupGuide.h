#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace zephrilon {

// Where a user gets the details a backend asks for: a paragraph and a few numbered steps, each
// perhaps with a link to the provider's console.
struct SetupGuide {
    struct Link {
        QString label;
        QUrl url;

        bool operator==(const Link&) const = default;
    };

    struct Step {
        QString title;  // unique within its guide, so it also names the step
        QString detail;
        std::optional<Link> link;

        bool operator==(const Step&) const = default;
    };

    QString summary;
    QList<Step> steps;  // never empty
    // The details come from the user's own server rather than a provider's website.
    bool isSelfHosted = false;

    bool operator==(const SetupGuide&) const = default;
};

}  // namespace zephrilon
