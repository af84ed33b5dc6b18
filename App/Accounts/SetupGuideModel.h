#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "App/Accounts/SetupGuide.h"

namespace zephrilon {

// The setup guide panel of one backend: a header that folds the guide's summary and numbered
// steps away, and opens a step's link. Hosted providers' guides start unfolded, those of the
// user's own servers folded.
class SetupGuideModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The backend whose guide is shown. Setting it, even to the same name, starts the panel
    // afresh.
    Q_PROPERTY(QString backend READ backend WRITE setBackend NOTIFY guideChanged)
    // "What you need" for the user's own servers, else "Where to get these details".
    Q_PROPERTY(QString title READ title NOTIFY guideChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY guideChanged)
    // One map per step, in order: "number" (from 1), "title", "detail", "linkLabel" ("" for a
    // step without a link).
    Q_PROPERTY(QVariantList steps READ steps NOTIFY guideChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
public:
    explicit SetupGuideModel(QObject* parent = nullptr);

    const QString& backend() const { return backend_; }
    void setBackend(const QString& backend);
    const SetupGuide& guide() const { return guide_; }
    QString title() const;
    QString summary() const { return guide_.summary; }
    QVariantList steps() const;
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

    Q_INVOKABLE void toggle() { setExpanded(!expanded_); }
    // Opens the link of the step at this position in the desktop's browser; false when the
    // step has none or nothing opened it.
    Q_INVOKABLE bool openLink(int step) const;

signals:
    void guideChanged();
    void expandedChanged();

private:
    QString backend_;
    SetupGuide guide_;
    bool expanded_ = true;
};

}  // namespace zephrilon
