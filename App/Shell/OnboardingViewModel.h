#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

#include "App/Engine/DaemonController.h"

namespace zephrilon {

class AppModel;
class AppSettings;
class UpdateService;

// First-run onboarding, one sheet's worth: four steps that welcome the user, say how the app
// works, set up the background service and check that this computer can show drives in the
// file manager. "Done" on the last step stores that onboarding is complete; the canvas then
// installs the service for the drives and refreshes their health.
//
// A step's content is a list of blocks the sheet lays out in order:
//   {kind: "paragraph", text}                      a paragraph that wraps
//   {kind: "card", title, items: [...]}            a card, titled when `title` is not empty
// and inside a card:
//   {kind: "text", text}, {kind: "caption", text}  a sentence, and a small note
//   {kind: "bullet", mark, text}                   a row marked "1", "2", "3" or "·"
//   {kind: "mono", text}                           fixed-width text that can be selected
//   {kind: "status"}                               the service's status row (below)
//   {kind: "ready", text}                          a sentence behind a green dot
//   {kind: "buttons", buttons: [{title, action}]}  buttons; `action` names a method here
class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the canvas for each sheet")
    Q_PROPERTY(int step READ stepIndex NOTIFY stepChanged)
    Q_PROPERTY(int stepCount READ stepCount CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY stepChanged)
    Q_PROPERTY(QVariantList content READ content NOTIFY contentChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY stateChanged)
    Q_PROPERTY(bool attempted READ attempted NOTIFY stateChanged)
    // The status row: the service's state in words, whether it runs (a green dot, else amber),
    // and the button that sets it up, shown while nothing installs and it does not run.
    Q_PROPERTY(QString serviceStatus READ serviceStatus NOTIFY stateChanged)
    Q_PROPERTY(bool serviceRunning READ serviceRunning NOTIFY stateChanged)
    Q_PROPERTY(bool showsSetUp READ showsSetUp NOTIFY stateChanged)
    Q_PROPERTY(QString setUpTitle READ setUpTitle NOTIFY stateChanged)
    // The footer.
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY stateChanged)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY stateChanged)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY stateChanged)
    Q_PROPERTY(QString backTitle READ backTitle CONSTANT)
    Q_PROPERTY(bool showsSkip READ showsSkip NOTIFY stateChanged)
    Q_PROPERTY(QString skipTitle READ skipTitle CONSTANT)
public:
    enum class Step { welcome, howItWorks, service, finder };
    // What the last step says: no drive yet; drives this computer cannot mount; all well.
    enum class FinderVariant { noDrives, cannotMount, ready };

    // What it says of the update check follows whether `updates` has one set up.
    OnboardingViewModel(AppModel& model, AppSettings& settings, const UpdateService& updates,
                        QObject* parent = nullptr);

    // The step of a raw value, 0 to 3; none for any other.
    static std::optional<Step> stepFromRawValue(int rawValue);
    // The service's state in one line.
    static QString serviceStatus(const DaemonController::State& state);

    Step step() const { return step_; }
    int stepIndex() const { return int(step_); }
    int stepCount() const { return 4; }
    QString title() const;
    QVariantList content() const;
    FinderVariant finderVariant() const;
    bool installing() const { return installing_; }
    bool attempted() const { return attempted_; }
    QString serviceStatus() const;
    bool serviceRunning() const;
    bool showsSetUp() const;
    QString setUpTitle() const;
    bool canContinue() const;
    QString primaryTitle() const;
    bool showsBack() const;
    QString backTitle() const;
    bool showsSkip() const;
    QString skipTitle() const;

    // "Continue" goes to the next step; "Done" stores that onboarding is complete, then asks
    // for the sheet to close. Nothing while the button is disabled.
    Q_INVOKABLE void primary();
    Q_INVOKABLE void back();
    // "Skip for now": on to the last step, while it shows.
    Q_INVOKABLE void skip();
    // "Set it up" and "Try again": installs the service for the current drives, then refreshes
    // health. One installation at a time; it goes on when the user steps away.
    Q_INVOKABLE void setUp();
    // The sheet appearing, and "Check again": refreshes health, so the last step shows whether
    // this computer can mount drives.
    Q_INVOKABLE void refresh();

signals:
    void stepChanged();
    void contentChanged();
    void stateChanged();
    // The sheet should close.
    void dismissRequested();

private:
    void setStep(Step step);

    AppModel& model_;
    AppSettings& settings_;
    const UpdateService& updates_;
    Step step_ = Step::welcome;
    bool installing_ = false;
    bool attempted_ = false;
};

}  // namespace zephrilon
