#include "App/Accounts/OAuthSignIn.h"

#include <qcoro/qcorosignal.h>
#include <signal.h>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>

#include "App/Model/AppError.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/Workspace.h"

namespace zephrilon::OAuthSignIn {

namespace {

std::chrono::milliseconds currentLimit = std::chrono::minutes(5);

// How long an ended child has to go after SIGTERM before it is killed.
constexpr std::chrono::seconds exitGrace{3};

// The sentences of the failures, each read after "Could not connect: ".
const QString portTaken =
    QStringLiteral("another program is using 127.0.0.1:53682, where the sign-in returns.");
const QString tooLong =
    QStringLiteral("the sign-in in your browser was not finished within 5 minutes.");
const QString cancelled = QStringLiteral("the sign-in was cancelled.");
const QString replaced = QStringLiteral("a newer sign-in took its place.");
const QString noToken = QStringLiteral("the sign-in ended without a token.");
const QString foreignLink =
    QStringLiteral("the sign-in asked to open an address that is not rclone's own.");
const QString missingService =
    QStringLiteral("The background service is missing. Reinstall Zephrilon.");

// The name the user knows the provider of a backend by, in the sentences of its failures.
QString providerName(const QString& backend) {
    static const QMap<QString, QString> names{
        {QStringLiteral("drive"), QStringLiteral("Google")},
        {QStringLiteral("google photos"), QStringLiteral("Google")},
        {QStringLiteral("dropbox"), QStringLiteral("Dropbox")},
        {QStringLiteral("onedrive"), QStringLiteral("Microsoft")},
        {QStringLiteral("box"), QStringLiteral("Box")},
        {QStringLiteral("pcloud"), QStringLiteral("pCloud")},
    };
    return names.value(backend, QStringLiteral("The provider"));
}

// What a sign-in that rclone ended with `said` tells the user: what happened and what to do,
// never rclone's own words (its codes, a server's page).
QString failureSentence(const QString& backend, const QString& said) {
    const QString provider = providerName(backend);
    if (said.contains(QLatin1String("access_denied")) ||
        said.contains(QLatin1String("No code returned"))) {
        return QStringLiteral("%1 did not give Zephrilon access. Try again and choose Allow.")
            .arg(provider);
    }
    if (said.contains(QLatin1String("invalid_client")) ||
        said.contains(QLatin1String("unauthorized_client"))) {
        return QStringLiteral(
                   "%1 did not accept the client ID and secret. Check them, then try "
                   "again.")
            .arg(provider);
    }
    return QStringLiteral("%1's sign-in did not answer properly. Try again later.").arg(provider);
}

// What rclone shows the user to open, on its standard error.
const QByteArray linkLead = QByteArrayLiteral("Please go to the following link: ");
// What frames the token on its standard output.
const QByteArray tokenStart = QByteArrayLiteral("--->");
const QByteArray tokenEnd = QByteArrayLiteral("<---End paste");

// rclone's name for a backend option given in the environment: RCLONE_, the backend's prefix,
// "_" and the option, in capitals, "-" made "_".
QString variable(const QString& prefix, const QString& option) {
    return (QStringLiteral("RCLONE_") + prefix + u'_' + option).toUpper().replace(u'-', u'_');
}

// One run of rclone's "authorize": its child process, what it printed, and how it ended.
class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(std::function<void(const QUrl&)> open) : open_(std::move(open)) {
        live().insert(this);
        connect(&process_, &QProcess::readyReadStandardError, this, &Session::readError);
        connect(&process_, &QProcess::readyReadStandardOutput, this, &Session::readOutput);
        connect(&process_, &QProcess::finished, this, &Session::exited);
        // An end decided while the child was still starting reaches it once it runs.
        connect(&process_, &QProcess::started, this, [this] {
            if (decided_) {
                ::kill(pid_t(process_.processId()), SIGTERM);
                kill_.start(exitGrace);
            }
        });
        connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                end(std::nullopt, missingService);
                exited();
            }
        });
        limit_.setSingleShot(true);
        connect(&limit_, &QTimer::timeout, this, [this] { end(std::nullopt, tooLong); });
        kill_.setSingleShot(true);
        connect(&kill_, &QTimer::timeout, this, [this] { process_.kill(); });
    }
    ~Session() override { live().remove(this); }

    // The sessions whose objects exist, so a new sign-in can find the child holding the port.
    static QSet<Session*>& live() {
        static QSet<Session*> sessions;
        return sessions;
    }

    qint64 pid() const { return process_.processId(); }
    // The outcome is decided and the child has ended.
    bool isOver() const { return over_; }
    const std::optional<QString>& token() const { return token_; }
    const QString& failure() const { return failure_; }
    // rclone's own account of the failure, when rclone ended the sign-in.
    const QString& rcloneFailure() const { return rcloneFailure_; }

    void start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        process_.setStandardInputFile(QProcess::nullDevice());
        limit_.start(currentLimit);
        process_.start();
    }

    // Decides the outcome, once, and ends the child by its pid; ended() follows when it is gone.
    void end(std::optional<QString> token, const QString& failure) {
        if (decided_) {
            return;
        }
        decided_ = true;
        token_ = std::move(token);
        failure_ = failure;
        limit_.stop();
        if (process_.state() != QProcess::NotRunning && process_.processId() > 0) {
            ::kill(pid_t(process_.processId()), SIGTERM);
            kill_.start(exitGrace);
        }
    }

signals:
    void ended();

private:
    void readError() {
        error_ += process_.readAllStandardError();
        qsizetype newline;
        while ((newline = error_.indexOf('\n', scanned_)) >= 0) {
            const QByteArray line = error_.mid(scanned_, newline - scanned_);
            scanned_ = newline + 1;
            const qsizetype lead = line.indexOf(linkLead);
            if (lead < 0 || opened_) {
                continue;
            }
            const QString link = QString::fromUtf8(line.mid(lead + linkLead.size())).trimmed();
            if (!isSignInLink(link)) {
                end(std::nullopt, foreignLink);
                return;
            }
            opened_ = true;
            open_(QUrl(link));
            // The wait for the user begins once the link is open; until then the limit only
            // bounds the wait for rclone to show it.
            if (!decided_) {
                limit_.start(currentLimit);
            }
        }
    }

    void readOutput() {
        output_ += process_.readAllStandardOutput();
        const qsizetype start = output_.indexOf(tokenStart);
        const qsizetype stop = start < 0 ? -1 : output_.indexOf(tokenEnd, start);
        if (stop < 0) {
            return;
        }
        const qsizetype from = start + tokenStart.size();
        const QString token = QString::fromUtf8(output_.mid(from, stop - from)).trimmed();
        if (token.isEmpty()) {
            end(std::nullopt, noToken);
        } else {
            end(token, QString());
        }
    }

    // rclone's own account of why it stopped: what follows its "Fatal error: ".
    QString fatalError() const {
        const qsizetype at = error_.lastIndexOf("Fatal error: ");
        return at < 0 ? QString() : QString::fromUtf8(error_.mid(at + 13)).simplified();
    }

    void exited() {
        if (over_) {
            return;
        }
        readOutput();
        readError();
        if (!decided_) {
            rcloneFailure_ = fatalError();
        }
        end(std::nullopt, noToken);
        over_ = true;
        kill_.stop();
        limit_.stop();
        emit ended();
    }

    std::function<void(const QUrl&)> open_;
    QProcess process_;
    QTimer limit_;
    QTimer kill_;
    QByteArray error_;
    qsizetype scanned_ = 0;
    QByteArray output_;
    bool opened_ = false;
    bool decided_ = false;
    bool over_ = false;
    std::optional<QString> token_;
    QString failure_;
    QString rcloneFailure_;
};

// Frees port 53682 of the sign-ins of this app that hold it; throws when another program does.
QCoro::Task<void> makeRoom() {
    for (const ProcessTable::Listener& listener :
         ProcessTable::loopbackListeners(rcloneSignInPort)) {
        QPointer<Session> holder;
        for (Session* session : std::as_const(Session::live())) {
            if (session->pid() > 0 && ProcessTable::holdsSocket(session->pid(), listener.inode)) {
                holder = session;
            }
        }
        if (!holder) {
            throw AppError::message(portTaken);
        }
        holder->end(std::nullopt, replaced);
        if (holder && !holder->isOver()) {
            co_await qCoro(holder.data(), &Session::ended);
        }
    }
}

// Releases a session once nothing awaits it any more: deleted from the event loop, so an
// emission of ended() that resumed its owner never runs on a freed object.
struct Release {
    Session* session;
    ~Release() { session->deleteLater(); }
};

}  // namespace

bool isSignInLink(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("\\Ahttp://127\\.0\\.0\\.1:53682/auth\\?state=[A-Za-z0-9_-]+\\z"));
    return form.match(text).hasMatch();
}

std::chrono::milliseconds timeLimit() {
    return currentLimit;
}

void setTimeLimit(std::chrono::milliseconds limit) {
    currentLimit = limit;
}

QCoro::Task<QString> run(QString backend, QString prefix, RcloneClient::Parameters parameters,
                         std::function<void(const QUrl&)> open, CancellationToken cancel) {
    if (cancel.isCancelled()) {
        throw AppError::message(cancelled);
    }
    co_await makeRoom();

    // rclone reads its configuration file even to sign in: it gets one of its own, empty, so
    // the user's (perhaps encrypted) one is never opened.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zephrilon-sign-in-XXXXXX"));
    QFile config(folder.filePath(QStringLiteral("rclone.conf")));
    if (!folder.isValid() || !config.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw AppError::message(
            QStringLiteral("the sign-in could not be prepared: %1")
                .arg(folder.isValid() ? config.errorString() : folder.errorString()));
    }
    config.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        environment.insert(variable(prefix, it.key()), it.value());
    }
    auto* session = new Session(std::move(open));
    const Release release{session};
    QObject::connect(cancel.notifier(), &detail::CancellationState::cancelRequested, session,
                     [session] { session->end(std::nullopt, cancelled); });
    session->start(Paths::resourcesFolder() + QStringLiteral("/zephrilon-service"),
                   {QStringLiteral("authorize"), backend, QStringLiteral("--auth-no-open-browser"),
                    QStringLiteral("--config"), config.fileName(), QStringLiteral("--log-level"),
                    QStringLiteral("NOTICE")},
                   environment);
    if (!session->isOver()) {
        co_await qCoro(session, &Session::ended);
    }
    if (!session->token()) {
        if (!session->rcloneFailure().isEmpty()) {
            qCWarning(lcModel, "the sign-in for %s failed: %s", qUtf8Printable(backend),
                      qUtf8Printable(session->rcloneFailure().left(2000)));
            throw AppError::message(failureSentence(backend, session->rcloneFailure()));
        }
        throw AppError::message(session->failure());
    }
    co_return *session->token();
}

ConfigDialogue::SignIn forDialogue(QString backend, QString prefix,
                                   RcloneClient::Parameters parameters, QString announcement,
                                   std::function<void(const QString&)> progress) {
    const auto tell = [progress](const QString& text) {
        if (progress) {
            progress(text);
        }
    };
    return ConfigDialogue::SignIn{
        [tell, announcement] { tell(announcement); },
        [tell, backend, prefix, parameters](CancellationToken cancel) {
            return run(
                backend, prefix, parameters,
                [tell](const QUrl& link) {
                    if (!Workspace::open(link)) {
                        tell(QStringLiteral(
                                 "Your browser did not open. To sign in, open this address in "
                                 "it: %1")
                                 .arg(link.toString()));
                    }
                },
                cancel);
        }};
}

}  // namespace zephrilon::OAuthSignIn

#include "OAuthSignIn.moc"
