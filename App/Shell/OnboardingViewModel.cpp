/*
 * Builds the four onboarding steps' titles, content blocks and footer state from the app model,
 * the settings and the update service, and moves between steps when the sheet calls its buttons.
 * Content is built fresh on every read by the free helpers below, which put together QVariantMap
 * blocks. Only the last step's content depends on live model state, so model signals re-emit
 * contentChanged only while that step shows. The service step's status and the footer read the
 * daemon's state, and setUp runs an install-then-refresh coroutine that clears the installing flag
 * when it ends, if this object still exists.
 */
#include "App/Shell/OnboardingViewModel.h"

#include <QPointer>

#include "App/Model/AppModel.h"
#include "App/Shell/AppSettings.h"
#include "App/Updates/UpdateService.h"
#include "Platform/Desktop/Keychain.h"
#include "Platform/FileProvider/FileProviderMount.h"

namespace zephrilon {

namespace {

// A null `text` (the default) leaves the key out, so blocks such as "status" or a card carry only
// `kind`. An empty but non-null string is still inserted.
QVariantMap block(const QString& kind, const QString& text = {}) {
    QVariantMap map{{QStringLiteral("kind"), kind}};
    if (!text.isNull()) {
        map.insert(QStringLiteral("text"), text);
    }
    return map;
}

QVariantMap paragraph(const QString& text) {
    return block(QStringLiteral("paragraph"), text);
}

// The title may be a null QString; the sheet titles a card only when the title is not empty, so
// the service and ready cards show untitled.
QVariantMap card(const QString& title, const QVariantList& items) {
    QVariantMap map = block(QStringLiteral("card"));
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("items"), items);
    return map;
}

QVariantMap bullet(const QString& mark, const QString& text) {
    QVariantMap map = block(QStringLiteral("bullet"), text);
    map.insert(QStringLiteral("mark"), mark);
    return map;
}

// Buttons are plain maps, not blocks: they sit in a "buttons" block's list, and `action` is the
// name of the method here that the sheet calls, such as "refresh" below.
QVariantMap button(const QString& title, const QString& action) {
    return {{QStringLiteral("title"), title}, {QStringLiteral("action"), action}};
}

// The middle dot used as the mark of the unnumbered bullets.
const QString dot = QStringLiteral("\u00b7");

QVariantList welcome() {
    return {
        paragraph(QStringLiteral(
            "Connect Amazon S3, Backblaze, an SFTP server, a NAS, Google Drive, Dropbox, "
            "OneDrive and dozens more. They appear in the file manager's sidebar and behave "
            "like any other folder.")),
        paragraph(QStringLiteral("Files stay in the cloud until you open one, so a drive with a "
                                 "terabyte in it costs nothing on this computer.")),
        card(
            QStringLiteral("What happens next"),
            {
                bullet(QStringLiteral("1"),
                       QStringLiteral("Zephrilon sets up a small service on this computer.")),
                bullet(QStringLiteral("2"), QStringLiteral("Zephrilon checks that this computer "
                                                           "can show drives in the file manager.")),
                bullet(QStringLiteral("3"), QStringLiteral("You connect your first drive.")),
                block(QStringLiteral("caption"),
                      QStringLiteral("Nothing is asked of you without an explanation first. You "
                                     "can stop at any point.")),
            }),
    };
}

// `checksForUpdates` picks the paragraph about what leaves the computer; content() passes whether
// the update service has an endpoint.
QVariantList howItWorks(bool checksForUpdates) {
    // Where the secret store's key lives: the login keyring, or (without a Secret Service) a
    // file only this account can read.
    const QString signIns =
        Keychain::usesFileStore()
            ? QStringLiteral(
                  "Your cloud sign-ins, encrypted, with the key kept in a file only "
                  "this account can read.")
            : QStringLiteral("Your cloud sign-ins, encrypted, unlocked by your login keyring.");
    return {
        paragraph(QStringLiteral(
            "Zephrilon runs entirely on this computer. Your files and passwords go straight from "
            "here to your own storage \u2014 there is no Zephrilon account, nothing to sign up "
            "for, and no server of ours that could see your data even if we wanted to.")),
        // What leaves the computer besides, in this copy: the update check when one is set up.
        paragraph(checksForUpdates
                      ? QStringLiteral(
                            "The one thing it reaches out for is an update check. It carries a "
                            "random identifier used only to count installations, and the version "
                            "you are running \u2014 nothing about you, your drives or your files. "
                            "You can switch the counting off in Privacy.")
                      : QStringLiteral("Nothing else leaves this computer. No update check is set "
                                       "up in this copy of Zephrilon.")),
        paragraph(QStringLiteral(
            "It is also why connecting some services takes a few minutes: without a middleman, "
            "the permission has to be granted to you rather than to us.")),
        card(QStringLiteral("What is kept on this computer"),
             {
                 bullet(dot, signIns),
                 bullet(dot, QStringLiteral("The names and sizes of files you have browsed, so "
                                            "folders open instantly.")),
                 bullet(dot, QStringLiteral("Nothing else, and nothing anywhere but here. The "
                                            "privacy screen lists every file and opens each one "
                                            "in the file manager.")),
             }),
    };
}

// The untitled card holds only a "status" block, which the sheet fills from the serviceStatus,
// serviceRunning and setUp properties, not from text here.
QVariantList service() {
    // The service starts through the desktop's autostart: nothing waits for an approval here,
    // so the approval advice of other systems never shows.
    return {
        paragraph(QStringLiteral(
            "Zephrilon uses a small background service to talk to your storage. It runs only on "
            "this computer, listens only to Zephrilon, and is reachable from nowhere else.")),
        paragraph(QStringLiteral("It starts again by itself when you log in, through your "
                                 "desktop's autostart. Nothing here needs your approval.")),
        card(QString(), {block(QStringLiteral("status"))}),
    };
}

QVariantList worthKnowing() {
    return {
        card(QStringLiteral("Worth knowing about"),
             {
                 bullet(dot, QStringLiteral("You can add an encrypted drive \u2014 a folder on a "
                                            "cloud you already use, where your provider stores "
                                            "the bytes and cannot read them.")),
                 bullet(dot, QStringLiteral("You can let Claude work across your drives, one "
                                            "drive at a time, read-only until you say otherwise.")),
                 // The cards under the tiles show only once there is a drive; the title bar's
                 // buttons are always there.
                 block(QStringLiteral("caption"),
                       QStringLiteral("Both are among the buttons at the top of the main screen, "
                                      "and under \u201cMore you can do\u201d once a drive is "
                                      "connected.")),
             }),
    };
}

}  // namespace

OnboardingViewModel::OnboardingViewModel(AppModel& model, AppSettings& settings,
                                         const UpdateService& updates, QObject* parent)
    : QObject(parent), model_(model), settings_(settings), updates_(updates) {
    // Only the last step's content reads the drive list and the extension flag, through
    // finderVariant. So changes to them re-emit contentChanged only while that step is current.
    const auto finderChanged = [this] {
        if (step_ == Step::finder) {
            emit contentChanged();
        }
    };
    connect(&model_, &AppModel::drivesChanged, this, finderChanged);
    connect(&model_, &AppModel::extensionDisabledChanged, this, finderChanged);
    // The model refreshes health when the service's state changes; following the state itself
    // keeps the status row right also before the model watches it.
    connect(&model_.daemon(), &DaemonController::stateChanged, this,
            &OnboardingViewModel::stateChanged);
    // Health changes also re-emit stateChanged, so every status and footer property bound to that
    // signal is read again.
    connect(&model_, &AppModel::healthChanged, this, &OnboardingViewModel::stateChanged);
}

// Raw values follow the enum's order: 0 welcome, 1 howItWorks, 2 service, 3 finder. For example, 2
// gives service, while 4 or -1 give none.
std::optional<OnboardingViewModel::Step> OnboardingViewModel::stepFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return Step(rawValue);
}

QString OnboardingViewModel::serviceStatus(const DaemonController::State& state) {
    switch (state.kind) {
        case DaemonController::State::Case::running:
            return QStringLiteral("Running.");
        case DaemonController::State::Case::registeredButUnreachable:
            return QStringLiteral("Set up, but not responding yet.");
        case DaemonController::State::Case::notRegistered:
        case DaemonController::State::Case::needsApproval:
            // Nothing waits for an approval on this system: the service is simply not up yet.
            return QStringLiteral("Not set up yet.");
    }
    // Reached only for a kind outside the listed cases, which gives an empty line.
    return {};
}

QString OnboardingViewModel::title() const {
    switch (step_) {
        case Step::welcome:
            return QStringLiteral("Every cloud you own, in the file manager");
        case Step::howItWorks:
            return QStringLiteral("There is no middleman");
        case Step::service:
            return QStringLiteral("A background service");
        case Step::finder:
            return QStringLiteral("Drives in the file manager");
    }
    return {};
}

// An empty drive list wins over the extension flag. With no drives the step says nothing can show
// yet, even when mounting would fail.
OnboardingViewModel::FinderVariant OnboardingViewModel::finderVariant() const {
    if (model_.drives().isEmpty()) {
        return FinderVariant::noDrives;
    }
    return model_.extensionDisabled() ? FinderVariant::cannotMount : FinderVariant::ready;
}

QVariantList OnboardingViewModel::content() const {
    switch (step_) {
        case Step::welcome:
            return welcome();
        case Step::howItWorks:
            // Read each time content is built, so the update wording follows whether an endpoint
            // is set at that moment.
            return howItWorks(updates_.endpoint().has_value());
        case Step::service:
            return service();
        case Step::finder:
            // The finder step leaves the switch and builds its blocks below, chosen by
            // finderVariant.
            break;
    }
    QVariantList blocks;
    switch (finderVariant()) {
        case FinderVariant::noDrives:
            blocks = {
                paragraph(QStringLiteral("Each drive appears in the file manager as a folder in "
                                         "CloudStorage, in your home folder.")),
                card(QStringLiteral("Nothing to show yet"),
                     {block(QStringLiteral("text"),
                            QStringLiteral(
                                "Connect your first drive and it appears there at once."))}),
            };
            break;
        case FinderVariant::cannotMount: {
            // The mount's own reason comes first. Only when it is empty does the loop look through
            // health, and its condition stops at the first drive needing attention. Example: no
            // mount reason and two drives in attention give the first one's message, in the map's
            // order. With none in attention, the reason stays empty.
            QString reason = FileProviderMount::unusableReason();
            for (auto health = model_.health().cbegin();
                 reason.isEmpty() && health != model_.health().cend(); ++health) {
                if (health->kind() == Health::Case::attention) {
                    reason = health->message();
                }
            }
            // The "Check again" button's action, "refresh", is the method below that calls the
            // model's health refresh.
            blocks = {
                paragraph(QStringLiteral(
                    "Your drives are set up, but this computer cannot mount them yet, so they do "
                    "not appear in the file manager.")),
                card(QStringLiteral("What is missing"),
                     {
                         block(QStringLiteral("mono"), reason),
                         block(
                             QStringLiteral("text"),
                             QStringLiteral("Install FUSE (the fuse3 package), then check again.")),
                         QVariantMap{{QStringLiteral("kind"), QStringLiteral("buttons")},
                                     {QStringLiteral("buttons"),
                                      QVariantList{button(QStringLiteral("Check again"),
                                                          QStringLiteral("refresh"))}}},
                     }),
            };
            break;
        }
        case FinderVariant::ready:
            blocks = {
                card(QString(), {block(QStringLiteral("ready"),
                                       QStringLiteral("Zephrilon is ready. Your drives are in the "
                                                      "file manager, under CloudStorage in your "
                                                      "home folder."))}),
                paragraph(QStringLiteral("Nothing further is needed here.")),
            };
            break;
    }
    // Every variant ends with the same "Worth knowing about" card.
    return blocks + worthKnowing();
}

QString OnboardingViewModel::serviceStatus() const {
    return serviceStatus(model_.daemon().state());
}

bool OnboardingViewModel::serviceRunning() const {
    return model_.daemon().state().kind == DaemonController::State::Case::running;
}

bool OnboardingViewModel::showsSetUp() const {
    // The set-up button is hidden while an install runs and once the service runs. After an
    // attempt that did not bring the service up, it returns, titled "Try again" because attempted_
    // is set.
    return !installing_ && !serviceRunning();
}

QString OnboardingViewModel::setUpTitle() const {
    return attempted_ ? QStringLiteral("Try again") : QStringLiteral("Set it up");
}

bool OnboardingViewModel::canContinue() const {
    // Only the service step holds the user back, and only until the service runs; every other step
    // can always continue.
    return step_ != Step::service || serviceRunning();
}

QString OnboardingViewModel::primaryTitle() const {
    return step_ == Step::finder ? QStringLiteral("Done") : QStringLiteral("Continue");
}

bool OnboardingViewModel::showsBack() const {
    return step_ != Step::welcome;
}

QString OnboardingViewModel::backTitle() const {
    return QStringLiteral("Back");
}

bool OnboardingViewModel::showsSkip() const {
    // Skip appears only on the service step, after at least one install has ended without the
    // service running, so the user tries setting up once before skipping.
    return step_ == Step::service && attempted_ && !installing_ && !serviceRunning();
}

QString OnboardingViewModel::skipTitle() const {
    return QStringLiteral("Skip for now");
}

// Setting the current step again emits nothing. A change emits all three signals, because the step
// and title, the content and the footer properties all depend on step_.
void OnboardingViewModel::setStep(Step step) {
    if (step_ == step) {
        return;
    }
    step_ = step;
    emit stepChanged();
    emit contentChanged();
    emit stateChanged();
}

void OnboardingViewModel::primary() {
    if (!canContinue()) {
        return;
    }
    // Before the last step, stepping forward by one stays in range, since finder is the last enum
    // value.
    if (step_ != Step::finder) {
        setStep(Step(int(step_) + 1));
        return;
    }
    // The QPointer records whether this object is still alive after the settings call, and
    // dismissRequested is emitted only if it is.
    const QPointer self(this);
    settings_.setHasCompletedOnboarding(true);
    if (self) {
        emit dismissRequested();
    }
}

void OnboardingViewModel::back() {
    if (step_ != Step::welcome) {
        setStep(Step(int(step_) - 1));
    }
}

void OnboardingViewModel::skip() {
    if (showsSkip()) {
        setStep(Step::finder);
    }
}

// A call while an install runs is ignored. attempted_ is set at once, so setUpTitle and showsSkip
// change as soon as the install ends.
void OnboardingViewModel::setUp() {
    if (installing_) {
        return;
    }
    installing_ = true;
    attempted_ = true;
    emit stateChanged();
    // The coroutine takes a QPointer rather than `this`, so it can finish after the view model is
    // gone. The install comes before the health refresh so that health reflects it, and the flag
    // is cleared only if the object remains.
    [](QPointer<OnboardingViewModel> self, AppModel& model) -> QCoro::Task<void> {
        co_await model.daemon().install(model.drives());
        co_await model.refreshHealth();
        if (self) {
            self->installing_ = false;
            emit self->stateChanged();
        }
    }(this, model_);
}

// Calls the model's health refresh without awaiting it. Results reach the sheet through
// healthChanged, which re-emits stateChanged, and through the drive and extension signals while
// the last step shows.
void OnboardingViewModel::refresh() {
    model_.refreshHealth();
}

}  // namespace zephrilon
