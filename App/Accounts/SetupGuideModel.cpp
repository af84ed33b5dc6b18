/*
 * Holds one backend's setup guide for the panel and turns its steps into maps the view can read.
 * Each backend change replaces the guide and resets the folded state, which the view toggles
 * afterwards.
 */
#include "App/Accounts/SetupGuideModel.h"

#include <QVariantMap>

#include "App/Accounts/SetupGuides.h"
#include "Platform/Desktop/Workspace.h"

namespace zephrilon {

SetupGuideModel::SetupGuideModel(QObject* parent) : QObject(parent) {}

// guideChanged is emitted before setExpanded, so the view has the new guide before the fold state
// changes. expandedChanged fires only when the state actually flips; moving between two hosted
// backends leaves the panel open and sends no signal.
void SetupGuideModel::setBackend(const QString& backend) {
    backend_ = backend;
    guide_ = SetupGuides::guide(backend);
    emit guideChanged();
    setExpanded(!guide_.isSelfHosted);
}

QString SetupGuideModel::title() const {
    return guide_.isSelfHosted ? QStringLiteral("What you need")
                               : QStringLiteral("Where to get these details");
}

// number counts from 1 and equals the list position plus one, while openLink takes the zero-based
// position.
QVariantList SetupGuideModel::steps() const {
    QVariantList steps;
    int number = 0;
    for (const SetupGuide::Step& step : guide_.steps) {
        steps.append(QVariantMap{
            {QStringLiteral("number"), ++number},
            {QStringLiteral("title"), step.title},
            {QStringLiteral("detail"), step.detail},
            {QStringLiteral("linkLabel"), step.link ? step.link->label : QString()},
        });
    }
    return steps;
}

void SetupGuideModel::setExpanded(bool expanded) {
    if (expanded_ != expanded) {
        expanded_ = expanded;
        emit expandedChanged();
    }
}

// An out-of-range position or a step without a link returns false before anything is opened.
bool SetupGuideModel::openLink(int step) const {
    if (step < 0 || step >= guide_.steps.size() || !guide_.steps[step].link) {
        return false;
    }
    return Workspace::open(guide_.steps[step].link->url);
}

}  // namespace zephrilon
