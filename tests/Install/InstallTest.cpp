// Zephrilon installed as a user installs it: `cmake --install` of this build into a temporary
// prefix (whose name holds a space and a quote), then the installed files checked, the installed
// app started from the prefix, and the app started by D-Bus activation for desktop search.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <memory>
#include <optional>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Engine/SpotlightIndexer.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/SearchableIndex.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/TestApplication.h"

using namespace zephrilon;

namespace {

const QString buildFolder = QStringLiteral(ZEPHRILON_BUILD_DIR);

// This build installed into a prefix of its own, removed with it.
class InstallPrefix {
public:
    InstallPrefix() {
        const fixtures::Run run = fixtures::runProgram(
            QStringLiteral(ZEPHRILON_CMAKE),
            {QStringLiteral("--install"), buildFolder, QStringLiteral("--prefix"), path()});
        if (run.status != 0) {
            failure_ = QStringLiteral("cmake --install failed with status %1:\n%2")
                           .arg(run.status)
                           .arg(QString::fromUtf8(run.output));
        }
    }

    QString path() const { return folder_.path(); }
    QString file(const QString& relative) const { return path() + QLatin1Char('/') + relative; }
    const QString& failure() const { return failure_; }

private:
    QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/zephrilon prefix's XXXXXX")};
    QString failure_;
};

#define ASSERT_INSTALLED(prefix) \
    ASSERT_TRUE((prefix).failure().isEmpty()) << (prefix).failure().toStdString()

QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// The app's stand-in environment for a desktop session without a display or a session bus.
QProcessEnvironment headless() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "ZEPHRILON_RESOURCES", "XDG_RUNTIME_DIR"}) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

// Ends a process this test started, by its pid, and waits until it is gone.
void end(qint64 pid) {
    if (pid <= 0 || !ProcessTable::status(pid)) {
        return;
    }
    ::kill(pid_t(pid), SIGTERM);
    EXPECT_TRUE(fixtures::eventually(
        [&] {
            const auto status = ProcessTable::status(pid);
            return !status || status->state == 'Z';
        },
        20))
        << "process " << pid << " did not end";
}

}  // namespace

TEST(Install, LaysOutTheProgramsResourcesAndDesktopFilesNamingNoBuildFolder) {
    const InstallPrefix prefix;
    ASSERT_INSTALLED(prefix);

    // The user's programs, and nothing else, in bin.
    EXPECT_EQ(QDir(prefix.file(QStringLiteral("bin"))).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("zephrilon"), QStringLiteral("zephrilon-fileprovider"),
                           QStringLiteral("zephrilon-mcp")}));
    for (const char* program :
         {"bin/zephrilon", "bin/zephrilon-mcp", "bin/zephrilon-fileprovider",
          "share/zephrilon/zephrilon-launchagent", "share/zephrilon/zephrilon-service",
          "share/zephrilon/zephrilon-configpass", "share/zephrilon/zephrilon-configpass.sh"}) {
        EXPECT_TRUE(QFileInfo(prefix.file(QString::fromLatin1(program))).isExecutable()) << program;
    }
    for (const char* file : {
             "share/zephrilon/app.zephrilon.service.plist",
             "share/zephrilon/skill/SKILL.md",
             "share/applications/app.zephrilon.Zephrilon.desktop",
             "share/metainfo/app.zephrilon.Zephrilon.metainfo.xml",
             "share/gnome-shell/search-providers/app.zephrilon.Zephrilon.search-provider.ini",
             "share/krunner/dbusplugins/app.zephrilon.Zephrilon.desktop",
         }) {
        EXPECT_TRUE(QFileInfo(prefix.file(QString::fromLatin1(file))).isFile()) << file;
    }
    // One icon: the app's resource is the desktop's.
    const QByteArray icon = fixtures::readFile(prefix.file(
        QStringLiteral("share/icons/hicolor/scalable/apps/app.zephrilon.Zephrilon.svg")));
    EXPECT_TRUE(icon.contains("<svg"));
    EXPECT_EQ(fixtures::readFile(
                  prefix.file(QStringLiteral("share/zephrilon/app.zephrilon.Zephrilon.svg"))),
              icon);

    // The keyfiles name the same bus name and object, and activation the installed app.
    const QString searchProvider = QString::fromUtf8(fixtures::readFile(prefix.file(QStringLiteral(
        "share/gnome-shell/search-providers/app.zephrilon.Zephrilon.search-provider.ini"))));
    for (const char* line : {"DesktopId=app.zephrilon.Zephrilon.desktop",
                             "BusName=app.zephrilon.Zephrilon.SearchProvider",
                             "ObjectPath=/app/zephrilon/SearchProvider", "Version=2"}) {
        EXPECT_TRUE(searchProvider.split(QLatin1Char('\n')).contains(QString::fromLatin1(line)))
            << line;
    }
    const QString activation = QString::fromUtf8(fixtures::readFile(prefix.file(
        QStringLiteral("share/dbus-1/services/app.zephrilon.Zephrilon.SearchProvider.service"))));
    EXPECT_TRUE(
        activation.contains(QStringLiteral("\nName=app.zephrilon.Zephrilon.SearchProvider\n")))
        << activation.toStdString();
    // As a desktop file's value (a backslash doubled), then in single quotes for the shell.
    QString quoted = prefix.file(QStringLiteral("bin/zephrilon"));
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\\\''"));
    EXPECT_TRUE(activation.contains(QStringLiteral("\nExec='") + quoted + QStringLiteral("'\n")))
        << activation.toStdString();

    // Nothing installed depends on the build tree, not even by naming it.
    QStringList naming;
    QDirIterator files(prefix.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (fixtures::readFile(file).contains(QFile::encodeName(buildFolder))) {
            naming.append(file);
        }
    }
    EXPECT_TRUE(naming.isEmpty()) << naming.join(QLatin1Char('\n')).toStdString();
}

TEST(Install, TheDesktopFilesAndMetadataValidate) {
    const InstallPrefix prefix;
    ASSERT_INSTALLED(prefix);
    for (const char* entry : {"share/applications/app.zephrilon.Zephrilon.desktop",
                              "share/krunner/dbusplugins/app.zephrilon.Zephrilon.desktop"}) {
        EXPECT_EQ(fixtures::desktopEntryProblems(prefix.file(QString::fromLatin1(entry))),
                  QString())
            << entry;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("appstreamcli")).isEmpty()) {
        GTEST_SKIP() << "appstreamcli is not installed (package appstream)";
    }
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(
        QStringLiteral("appstreamcli"),
        {QStringLiteral("validate"), QStringLiteral("--no-net"),
         prefix.file(QStringLiteral("share/metainfo/app.zephrilon.Zephrilon.metainfo.xml"))});
    ASSERT_TRUE(validate.waitForFinished(60000));
    const QString report = QString::fromUtf8(validate.readAll());
    EXPECT_EQ(validate.exitCode(), 0) << report.toStdString();
    // Clean: no error, warning or remark, only the verdict.
    for (const QString& line : report.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("\u2714 Validation was successful")))
            << report.toStdString();
    }
}

namespace {

// A session bus of the test's own whose activatable services are those of an install prefix,
// as a desktop session's bus has those of /usr/share and ~/.local/share. The daemon passes its
// environment, this test's HOME included, to what it starts.
class ActivationBus {
public:
    explicit ActivationBus(const QString& servicesFolder) {
        const QString config = folder_.path() + QStringLiteral("/bus.conf");
        fixtures::writeFile(
            config,
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir=%1</listen>\n"
                           "  <servicedir>%2</servicedir>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n")
                .arg(folder_.path().toHtmlEscaped(), servicesFolder.toHtmlEscaped())
                .toUtf8());
        daemon_.setProcessEnvironment(headless());
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
        if (daemon_.waitForStarted() && fixtures::eventually(
                                            [&] {
                                                daemon_.waitForReadyRead(100);
                                                return daemon_.canReadLine();
                                            },
                                            20)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }

    ~ActivationBus() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(10000)) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
    }

    // Empty when the daemon did not start.
    const QString& address() const { return address_; }

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
};

}  // namespace

// The installed app and its background service, as tests/App's process test runs the build
// tree's: the app finds its resources and helpers beside its own executable.
class InstalledAppRclone : public fixtures::ServiceTest {
protected:
    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            app_.terminate();
            if (!app_.waitForFinished(10000)) {
                app_.kill();
                app_.waitForFinished();
            }
        }
        ServiceTest::TearDown();
    }

    QProcess app_;
};

TEST_F(InstalledAppRclone, StartsFromThePrefixWithItsResourcesAndItsService) {
    const InstallPrefix prefix;
    ASSERT_INSTALLED(prefix);
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);

    app_.setProcessEnvironment(headless());
    app_.setProcessChannelMode(QProcess::MergedChannels);
    app_.start(prefix.file(QStringLiteral("bin/zephrilon")), {});
    ASSERT_TRUE(app_.waitForStarted());
    std::optional<qint64> servicePid;
    ASSERT_TRUE(fixtures::eventually(
        [&] {
            const auto location = RuntimeConfig::defaultURL();
            const auto config = location ? RuntimeConfig::read(*location) : std::nullopt;
            if (!config || config->endpoint.port <= 0) {
                return false;
            }
            const RcloneClient client(config->endpoint.baseURL(), QString(), config->endpoint.user,
                                      config->endpoint.token);
            try {
                const QByteArray reply =
                    runToCompletion(client.post(QStringLiteral("core/pid"), {}));
                servicePid = QJsonDocument::fromJson(reply)
                                 .object()
                                 .value(QStringLiteral("pid"))
                                 .toInteger();
            } catch (const std::exception&) {
                return false;
            }
            return true;
        },
        60))
        << app_.readAll().toStdString();

    // Everything of this HOME runs from the prefix, or is the system's rclone.
    const QString resources = canonical(prefix.file(QStringLiteral("share/zephrilon")));
    const QStringList running = fixtures::processesOfThisHome();
    EXPECT_TRUE(running.contains(canonical(prefix.file(QStringLiteral("bin/zephrilon")))))
        << running.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(running.contains(resources + QStringLiteral("/zephrilon-launchagent")))
        << running.join(QLatin1Char('\n')).toStdString();
    for (const QString& program : running) {
        EXPECT_TRUE(program.startsWith(canonical(prefix.path())) ||
                    QFileInfo(program).fileName() == QStringLiteral("rclone"))
            << program.toStdString();
    }
    // At the next login the service starts from the prefix too.
    const QString autostart = QString::fromUtf8(fixtures::readFile(
        Paths::home() + QStringLiteral("/.config/autostart/app.zephrilon.service.desktop")));
    EXPECT_TRUE(autostart.contains(QStringLiteral("zephrilon-launchagent")))
        << autostart.toStdString();
    EXPECT_FALSE(autostart.contains(buildFolder)) << autostart.toStdString();

    // Without a session bus the app runs all the same, and says once that it offers no desktop
    // search.
    app_.terminate();
    ASSERT_TRUE(app_.waitForFinished(10000));
    EXPECT_EQ(app_.exitCode(), 0);
    const QString log = QString::fromUtf8(app_.readAll());
    EXPECT_EQ(log.count(QStringLiteral("desktop search is not offered")), 1) << log.toStdString();
}

// Desktop search starting the app: the desktop calls the provider's bus name, and the bus
// starts the installed app through its activation file.
class InstalledAppActivation : public fixtures::ServiceTest {
protected:
    void TearDown() override {
        end(appPid_);
        ServiceTest::TearDown();
    }

    // The pid of the connection that owns the name on `bus`; 0 when none does.
    static qint64 owner(const QDBusConnection& bus, const QString& name) {
        const QDBusReply<uint> pid = bus.interface()->servicePid(name);
        return pid.isValid() ? pid.value() : 0;
    }

    qint64 appPid_ = 0;
};

TEST_F(InstalledAppActivation, ACallStartsTheInstalledAppOnceWithTheTestsHome) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
    }
    const InstallPrefix prefix;
    ASSERT_INSTALLED(prefix);
    // What desktop search will find: one item in the index, with the setting on.
    Defaults::setValue(QStringLiteral("spotlightEnabled"), true);
    const QString holiday = SpotlightIndexer::identifier(QStringLiteral("app.zephrilon.photos"),
                                                         QStringLiteral("holiday.jpg"));
    SearchableIndex().index({{holiday, SpotlightIndexer::filesDomain, QStringLiteral("holiday.jpg"),
                              QStringLiteral("holiday.jpg"), QStringLiteral("Photos"), std::nullopt,
                              std::nullopt, QStringLiteral("application/octet-stream")}});

    const ActivationBus daemon(prefix.file(QStringLiteral("share/dbus-1/services")));
    if (daemon.address().isEmpty()) {
        GTEST_SKIP() << "dbus-daemon could not start a bus here";
    }
    const QDBusConnection bus =
        QDBusConnection::connectToBus(daemon.address(), QStringLiteral("activation"));
    ASSERT_TRUE(bus.isConnected());
    const QString name = QStringLiteral("app.zephrilon.Zephrilon.SearchProvider");
    ASSERT_EQ(owner(bus, name), 0) << "the app runs already";

    const auto search = [&](const QString& path, const QString& interface, const QString& method,
                            const QVariant& argument) {
        QDBusMessage message = QDBusMessage::createMethodCall(name, path, interface, method);
        message << argument;
        const QDBusPendingCall pending = bus.asyncCall(message, 60000);
        EXPECT_TRUE(fixtures::processEventsUntil([&] { return pending.isFinished(); }, 90));
        return pending.reply();
    };
    const QDBusMessage first =
        search(QStringLiteral("/app/zephrilon/SearchProvider"),
               QStringLiteral("org.gnome.Shell.SearchProvider2"),
               QStringLiteral("GetInitialResultSet"), QStringList{QStringLiteral("holiday")});
    appPid_ = owner(bus, name);
    ASSERT_EQ(first.type(), QDBusMessage::ReplyMessage) << first.errorMessage().toStdString();
    EXPECT_EQ(first.arguments().value(0).toStringList(), QStringList{holiday});

    // The installed app answered, in this test's HOME.
    ASSERT_GT(appPid_, 0);
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(appPid_)).symLinkTarget(),
              canonical(prefix.file(QStringLiteral("bin/zephrilon"))));
    EXPECT_TRUE(fixtures::processesOfThisHome().contains(
        canonical(prefix.file(QStringLiteral("bin/zephrilon")))));

    // A second call, from KRunner's side, reaches the same app: one app runs.
    const QDBusMessage second =
        search(QStringLiteral("/runner"), QStringLiteral("org.kde.krunner1"),
               QStringLiteral("Match"), QStringLiteral("holiday"));
    EXPECT_EQ(second.type(), QDBusMessage::ReplyMessage) << second.errorMessage().toStdString();
    EXPECT_EQ(owner(bus, name), appPid_);
    EXPECT_EQ(fixtures::processesOfThisHome()
                  .filter(QRegularExpression(QStringLiteral("/zephrilon$")))
                  .size(),
              1);
}
