// Desktop search as the desktops see it: a real model and an index it filled from a real catalog,
// served on the session bus of this test alone (each test runs under dbus-run-session), and
// called from a connection of its own the way GNOME Shell and KRunner call. No file manager
// runs here, so a stand-in takes its place on the bus and records what it is asked to show.

#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <optional>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Engine/DriveDomain.h"
#include "App/Engine/SpotlightIndexer.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/DesktopSearchProvider.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

const QString gnomeShellPath = QStringLiteral("/app/zephrilon/SearchProvider");
const QString gnomeShell = QStringLiteral("org.gnome.Shell.SearchProvider2");
const QString runnerPath = QStringLiteral("/runner");
const QString runner = QStringLiteral("org.kde.krunner1");

const RuntimeConfig::Drive photos{QStringLiteral("app.zephrilon.photos"), QStringLiteral("Photos"),
                                  QStringLiteral("photos:"), QStringLiteral("drive")};
const RuntimeConfig::Drive notes{QStringLiteral("app.zephrilon.notes"), QStringLiteral("Notes"),
                                 QStringLiteral("notes:"), QStringLiteral("drive")};

QString id(const RuntimeConfig::Drive& drive, const QString& path) {
    return SpotlightIndexer::identifier(drive.domainIdentifier, path);
}

RcloneEntry entry(const QString& path, int year, int month, bool isDirectory = false) {
    RcloneEntry made;
    made.path = path;
    made.name = path.section(QLatin1Char('/'), -1);
    made.size = isDirectory ? -1 : 10;
    made.isDirectory = isDirectory;
    made.modTime = QDateTime(QDate(year, month, 1), QTime(12, 0), Qt::UTC);
    return made;
}

// The top folder of the notes drive as the fixture catalogues it.
QList<RcloneEntry> notesListing() {
    return {entry(QStringLiteral("weekly report.md"), 2024, 9),
            entry(QStringLiteral("todo.txt"), 2024, 1), entry(QStringLiteral("Q&A.txt"), 2022, 2)};
}

QString mountPoint(const RuntimeConfig::Drive& drive) {
    return Paths::cloudStorage() + QStringLiteral("/Zephrilon-") + drive.displayName;
}

// Stands in for the desktop's file manager: records the items it is asked to show.
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

// One KRunner match as it travels, a(sssida{sv}).
struct RunnerMatch {
    QString id, text, iconName;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};

// The elements of a reply's one array, each read by `read` from the argument.
template <typename Element, typename Read>
QList<Element> arrayOf(const QDBusMessage& reply, Read read) {
    const auto argument = reply.arguments().value(0).value<QDBusArgument>();
    QList<Element> found;
    argument.beginArray();
    while (!argument.atEnd()) {
        found.append(read(argument));
    }
    argument.endArray();
    return found;
}

// The matches of a KRunner Match reply.
QList<RunnerMatch> matchesOf(const QDBusMessage& reply) {
    return arrayOf<RunnerMatch>(reply, [](const QDBusArgument& argument) {
        RunnerMatch each;
        argument.beginStructure();
        argument >> each.id >> each.text >> each.iconName >> each.type >> each.relevance >>
            each.properties;
        argument.endStructure();
        return each;
    });
}

class DesktopSearchBus : public testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "no session bus: " << qgetenv("ZEPHRILON_TEST_NO_BUS").toStdString();
        }
        qputenv("ZEPHRILON_KEYCHAIN_BACKEND", "file");
        Defaults::setValue(QStringLiteral("spotlightEnabled"), true);

        Catalog catalog(Catalog::defaultURL());
        catalog.reconcile(photos.domainIdentifier, {},
                          {entry(QStringLiteral("Trip"), 2024, 7, true),
                           entry(QStringLiteral("report 2023.pdf"), 2023, 1)});
        catalog.reconcile(photos.domainIdentifier, QStringLiteral("Trip"),
                          {entry(QStringLiteral("Trip/Report Final.pdf"), 2024, 6),
                           entry(QStringLiteral("Trip/\u00DCber report.txt"), 2024, 3),
                           entry(QStringLiteral("Trip/beach.jpg"), 2024, 5)});
        catalog.reconcile(notes.domainIdentifier, {}, notesListing());
        model_.setDrives({photos, notes});
        model_.reindexSpotlight();
        ASSERT_EQ(model_.spotlightNotice(), QStringLiteral("8 items findable in desktop search."));

        // Where the drives show: their folders, as the file-provider layer registered them.
        FileProviderRegistry::write(
            {{driveDomain(photos), mountPoint(photos)}, {driveDomain(notes), mountPoint(notes)}});
        ASSERT_TRUE(fileManagerBus_.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                                   &fileManager_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(
            fileManagerBus_.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        provider_.emplace(
            [this] { return model_.spotlightEnabled(); },
            [this](const QString& identifier) { model_.openSpotlightResult(identifier); });
        ASSERT_TRUE(provider_->start());
    }

    void TearDown() override {
        provider_.reset();
        fileManagerBus_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        fileManagerBus_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }

    // Calls the provider as a desktop does: from another connection, through the bus.
    static QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                             const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(DesktopSearchProvider::busName(),
                                                              path, interface, method);
        message.setArguments(arguments);
        const QDBusPendingCall pending = desktop().asyncCall(message);
        EXPECT_TRUE(fixtures::processEventsUntil([&] { return pending.isFinished(); }, 30));
        const QDBusMessage reply = pending.reply();
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply;
    }

    static QStringList initial(const QStringList& terms) {
        return call(gnomeShellPath, gnomeShell, QStringLiteral("GetInitialResultSet"), {terms})
            .arguments()
            .value(0)
            .toStringList();
    }

    static QStringList subsearch(const QStringList& previous, const QStringList& terms) {
        return call(gnomeShellPath, gnomeShell, QStringLiteral("GetSubsearchResultSet"),
                    {previous, terms})
            .arguments()
            .value(0)
            .toStringList();
    }

    static QList<QVariantMap> metas(const QStringList& identifiers) {
        const QDBusMessage reply =
            call(gnomeShellPath, gnomeShell, QStringLiteral("GetResultMetas"), {identifiers});
        EXPECT_EQ(reply.signature(), QStringLiteral("aa{sv}"));
        return arrayOf<QVariantMap>(reply, [](const QDBusArgument& argument) {
            QVariantMap meta;
            argument >> meta;
            return meta;
        });
    }

    static QList<RunnerMatch> match(const QString& query) {
        const QDBusMessage reply = call(runnerPath, runner, QStringLiteral("Match"), {query});
        EXPECT_EQ(reply.signature(), QStringLiteral("a(sssida{sv})"));
        return matchesOf(reply);
    }

    static QStringList matchIds(const QString& query) {
        QStringList ids;
        for (const RunnerMatch& each : match(query)) {
            ids.append(each.id);
        }
        return ids;
    }

    static void activate(const QString& identifier) {
        call(gnomeShellPath, gnomeShell, QStringLiteral("ActivateResult"),
             {identifier, QStringList{QStringLiteral("report")}, QVariant::fromValue(uint(42))});
    }

    static void run(const QString& identifier, const QString& action) {
        call(runnerPath, runner, QStringLiteral("Run"), {identifier, action});
    }

    // What the file manager was asked to show, once `count` items have reached it. Requests
    // travel the bus in order: an item that should not have been shown arrives before a later
    // one that should.
    QStringList shownOnce(qsizetype count) {
        EXPECT_TRUE(
            fixtures::processEventsUntil([&] { return fileManager_.shown.size() >= count; }, 30));
        QCoreApplication::processEvents();
        return fileManager_.shown;
    }

    static QString shownURL(const RuntimeConfig::Drive& drive, const QString& path) {
        return QUrl::fromLocalFile(mountPoint(drive) + QLatin1Char('/') + path).toString();
    }

    static QDBusConnection desktop() {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("desktop"));
    }

    AppModel model_;
    FileManagerStandIn fileManager_;
    QDBusConnection fileManagerBus_ =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
    std::optional<DesktopSearchProvider> provider_;
};

TEST_F(DesktopSearchBus, GnomeShellFindsTitlesHoldingEveryTermMostRecentFirst) {
    const QString reportFinal = id(photos, QStringLiteral("Trip/Report Final.pdf"));
    const QString uber = id(photos, QStringLiteral("Trip/\u00DCber report.txt"));
    const QString weekly = id(notes, QStringLiteral("weekly report.md"));
    const QString old = id(photos, QStringLiteral("report 2023.pdf"));

    EXPECT_EQ(initial({QStringLiteral("report")}), (QStringList{weekly, reportFinal, uber, old}));
    // Letter case aside, also beyond ASCII, and every term must be there.
    EXPECT_EQ(initial({QStringLiteral("REPORT"), QStringLiteral("\u00FCBER")}), QStringList{uber});
    EXPECT_EQ(initial({QStringLiteral("report"), QStringLiteral("pdf")}),
              (QStringList{reportFinal, old}));
    EXPECT_TRUE(initial({QStringLiteral("report"), QStringLiteral("missing")}).isEmpty());

    // Narrowing keeps the previous order and never adds what was not there.
    EXPECT_EQ(
        subsearch({old, uber, reportFinal}, {QStringLiteral("report"), QStringLiteral("pdf")}),
        (QStringList{old, reportFinal}));
    EXPECT_EQ(subsearch({uber, id(photos, QStringLiteral("nowhere.pdf"))}, {QStringLiteral("r")}),
              QStringList{uber});
}

TEST_F(DesktopSearchBus, AtMostTwentyResultsTheNewestOnesAsTheIndexChanges) {
    EXPECT_TRUE(initial({QStringLiteral("memo")}).isEmpty());

    QList<RcloneEntry> memos = notesListing();
    for (int month = 1; month <= 12; ++month) {
        memos.append(entry(QStringLiteral("memo a%1.txt").arg(month), 2020, month));
        memos.append(entry(QStringLiteral("memo b%1.txt").arg(month), 2021, month));
    }
    Catalog(Catalog::defaultURL()).reconcile(notes.domainIdentifier, {}, memos);
    model_.reindexSpotlight();

    const QStringList found = initial({QStringLiteral("memo")});
    ASSERT_EQ(found.size(), DesktopSearchProvider::maximumResults);
    EXPECT_EQ(found.first(), id(notes, QStringLiteral("memo b12.txt")));
    // The 24 memos less the four oldest: January to April of 2020.
    EXPECT_EQ(found.last(), id(notes, QStringLiteral("memo a5.txt")));
    EXPECT_EQ(matchIds(QStringLiteral("memo")), found);

    // Typing on narrows full results by searching again: "memo a1.txt" was left out of them.
    EXPECT_EQ(
        subsearch(found, {QStringLiteral("memo"), QStringLiteral("a1")}),
        (QStringList{
            id(notes, QStringLiteral("memo a12.txt")), id(notes, QStringLiteral("memo a11.txt")),
            id(notes, QStringLiteral("memo a10.txt")), id(notes, QStringLiteral("memo a1.txt"))}));

    model_.clearSpotlight();
    EXPECT_TRUE(initial({QStringLiteral("memo")}).isEmpty());
}

// While the app runs, what the catalog learns reaches desktop search within seconds: a file made
// on a drive and listed through its mount (the drive's host writes its row) is found, renamed it
// is found under its new name only, and once deleted through the mount it is found no more.
TEST_F(DesktopSearchBus, AFileListedThroughAMountIsFoundWithinSecondsAndLeavesOnceDeleted) {
    fixtures::RcloneService service;
    fixtures::MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const RuntimeConfig::Drive local{drive.domain().identifier, drive.domain().displayName,
                                     service.localRemote(), QStringLiteral("alias")};
    model_.setDrives({photos, notes, local});
    const QString made = id(local, QStringLiteral("zebra crossing.txt"));
    ASSERT_TRUE(initial({QStringLiteral("zebra")}).isEmpty());

    fixtures::writeFile(service.localFolder() + QStringLiteral("/zebra crossing.txt"), "stripes");
    ASSERT_TRUE(
        QDir(drive.mountPoint()).entryList().contains(QStringLiteral("zebra crossing.txt")));
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return initial({QStringLiteral("zebra")}) == QStringList{made}; }, 5));

    // Renamed, it is found under its new name only.
    ASSERT_TRUE(QFile::rename(drive.mountPoint() + QStringLiteral("/zebra crossing.txt"),
                              drive.mountPoint() + QStringLiteral("/zebra stripes.txt")));
    const QString renamed = id(local, QStringLiteral("zebra stripes.txt"));
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return initial({QStringLiteral("zebra")}) == QStringList{renamed}; }, 5));

    ASSERT_TRUE(QFile::remove(drive.mountPoint() + QStringLiteral("/zebra stripes.txt")));
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return initial({QStringLiteral("zebra")}).isEmpty(); }, 5));
    // What was indexed at the start is still found.
    EXPECT_EQ(initial({QStringLiteral("todo")}),
              QStringList{id(notes, QStringLiteral("todo.txt"))});
}

// A search may be what started the app: while the provider is held its searches wait, and each
// is answered once it is let go, from the index as it is then.
TEST_F(DesktopSearchBus, WhileHeldSearchesWaitAndAreAnsweredFromTheIndexOnceLetGo) {
    provider_->setHeld(true);
    const auto callLater = [](const QString& path, const QString& interface, const QString& method,
                              const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(DesktopSearchProvider::busName(),
                                                              path, interface, method);
        message.setArguments(arguments);
        return desktop().asyncCall(message);
    };
    const QDBusPendingCall fromGnomeShell =
        callLater(gnomeShellPath, gnomeShell, QStringLiteral("GetInitialResultSet"),
                  {QStringList{QStringLiteral("memo")}});
    const QDBusPendingCall fromKRunner =
        callLater(runnerPath, runner, QStringLiteral("Match"), {QStringLiteral("memo")});
    // Calls travel the bus in order: once a later one is answered, both have arrived.
    EXPECT_EQ(metas({id(notes, QStringLiteral("todo.txt"))}).size(), 1);
    EXPECT_FALSE(fromGnomeShell.isFinished());
    EXPECT_FALSE(fromKRunner.isFinished());

    QList<RcloneEntry> listing = notesListing();
    listing.append(entry(QStringLiteral("memo.txt"), 2024, 10));
    Catalog(Catalog::defaultURL()).reconcile(notes.domainIdentifier, {}, listing);
    model_.reindexSpotlight();
    provider_->setHeld(false);
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return fromGnomeShell.isFinished() && fromKRunner.isFinished(); }, 30));
    const QString memo = id(notes, QStringLiteral("memo.txt"));
    EXPECT_EQ(fromGnomeShell.reply().arguments().value(0).toStringList(), QStringList{memo});
    const QList<RunnerMatch> matched = matchesOf(fromKRunner.reply());
    ASSERT_EQ(matched.size(), 1);
    EXPECT_EQ(matched[0].id, memo);
    // Let go, it answers at once.
    EXPECT_EQ(initial({QStringLiteral("memo")}), QStringList{memo});
}

TEST_F(DesktopSearchBus, MetasCarryTheIndexTitleDescriptionAndIcon) {
    const QString reportFinal = id(photos, QStringLiteral("Trip/Report Final.pdf"));
    const QString weekly = id(notes, QStringLiteral("weekly report.md"));
    const QList<QVariantMap> found =
        metas({weekly, id(notes, QStringLiteral("gone.txt")), reportFinal});
    ASSERT_EQ(found.size(), 2) << "an identifier the index does not hold has no meta";
    EXPECT_EQ(found.at(0).value(QStringLiteral("id")), weekly);
    EXPECT_EQ(found.at(0).value(QStringLiteral("name")), QStringLiteral("weekly report.md"));
    EXPECT_EQ(found.at(0).value(QStringLiteral("description")), QStringLiteral("Notes"));
    EXPECT_EQ(found.at(1).value(QStringLiteral("name")), QStringLiteral("Report Final.pdf"));
    EXPECT_EQ(found.at(1).value(QStringLiteral("description")),
              QStringLiteral("Photos \u203A Trip"));
    // Every item has the generic content type: its icon, then GLib's generic fallback.
    EXPECT_EQ(found.at(1).value(QStringLiteral("gicon")),
              QStringLiteral(". GThemedIcon application-octet-stream application-x-generic"));
}

TEST_F(DesktopSearchBus, KRunnerGetsTheSameItemsWithFallingRelevanceAndNoActions) {
    const QList<RunnerMatch> found = match(QStringLiteral("  Report   pdf "));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found.at(0).id, id(photos, QStringLiteral("Trip/Report Final.pdf")));
    EXPECT_EQ(found.at(0).text, QStringLiteral("Report Final.pdf"));
    EXPECT_EQ(found.at(0).iconName, QStringLiteral("application-octet-stream"));
    EXPECT_EQ(found.at(0).properties,
              (QVariantMap{{QStringLiteral("subtext"), QStringLiteral("Photos \u203A Trip")}}));
    EXPECT_EQ(found.at(1).id, id(photos, QStringLiteral("report 2023.pdf")));
    EXPECT_EQ(found.at(1).properties.value(QStringLiteral("subtext")), QStringLiteral("Photos"));
    EXPECT_GT(found.at(0).relevance, found.at(1).relevance);
    EXPECT_LE(found.at(0).relevance, 1.0);
    EXPECT_GT(found.at(1).relevance, 0.0);
    EXPECT_EQ(found.at(0).type, found.at(1).type);

    const QDBusMessage actions = call(runnerPath, runner, QStringLiteral("Actions"), {});
    EXPECT_EQ(actions.signature(), QStringLiteral("a(sss)"));
    const QStringList actionIds = arrayOf<QString>(actions, [](const QDBusArgument& argument) {
        QString actionId, text, iconName;
        argument.beginStructure();
        argument >> actionId >> text >> iconName;
        argument.endStructure();
        return actionId;
    });
    EXPECT_TRUE(actionIds.isEmpty()) << actionIds.join(QLatin1Char(' ')).toStdString();
}

TEST_F(DesktopSearchBus, BadTermsFindNothing) {
    const QString longTerm(DesktopSearchProvider::longestSearch + 1, QLatin1Char('r'));
    const QList<QStringList> cases{
        {},
        {QString()},
        {QStringLiteral("   "), QStringLiteral("\t")},
        {longTerm},
        {QString(600, QLatin1Char('r')), QString(600, QLatin1Char('e'))},
        {QStringLiteral("<b>report</b>")},
        {QStringLiteral("report"), QStringLiteral("<img")},
        {QStringLiteral("report&amp;")},
        {QStringLiteral("&#60;report")},
    };
    const QString anyReport = id(notes, QStringLiteral("weekly report.md"));
    for (const QStringList& terms : cases) {
        const std::string shown = terms.join(QLatin1Char('|')).left(40).toStdString();
        EXPECT_TRUE(initial(terms).isEmpty()) << shown;
        EXPECT_TRUE(subsearch({anyReport}, terms).isEmpty()) << shown;
        EXPECT_TRUE(match(terms.join(QLatin1Char(' '))).isEmpty()) << shown;
    }
    // An ampersand of a file name's own is no markup, and spaces around a term do not count.
    EXPECT_EQ(initial({QStringLiteral("q&a")}), QStringList{id(notes, QStringLiteral("Q&A.txt"))});
    EXPECT_EQ(initial({QStringLiteral(" weekly "), QString()}), QStringList{anyReport});
}

TEST_F(DesktopSearchBus, WithTheSwitchOffEveryMethodAnswersNothing) {
    const QString weekly = id(notes, QStringLiteral("weekly report.md"));
    Defaults::setValue(QStringLiteral("spotlightEnabled"), false);

    EXPECT_TRUE(initial({QStringLiteral("report")}).isEmpty());
    EXPECT_TRUE(subsearch({weekly}, {QStringLiteral("report")}).isEmpty());
    EXPECT_TRUE(metas({weekly}).isEmpty());
    EXPECT_TRUE(match(QStringLiteral("report")).isEmpty());
    activate(weekly);
    run(weekly, {});

    // Switched on again, the same item is shown, and only it.
    Defaults::setValue(QStringLiteral("spotlightEnabled"), true);
    activate(weekly);
    EXPECT_EQ(shownOnce(1), QStringList{shownURL(notes, QStringLiteral("weekly report.md"))});
}

TEST_F(DesktopSearchBus, ChoosingAResultShowsTheFileInsideItsDriveFolder) {
    const QString reportFinal = id(photos, QStringLiteral("Trip/Report Final.pdf"));
    const QString weekly = id(notes, QStringLiteral("weekly report.md"));

    activate(reportFinal);
    EXPECT_EQ(shownOnce(1), QStringList{shownURL(photos, QStringLiteral("Trip/Report Final.pdf"))});

    // What reveals nothing: an identifier the index did not give (a path that is not indexed,
    // one that climbs out of the drive, one that decodes to nothing), KRunner's run of an
    // action it was never offered, and an item of a drive since removed.
    for (const QString& unknown :
         {id(photos, QStringLiteral("Trip/secret.pdf")), id(photos, QStringLiteral("../../etc")),
          QStringLiteral("Trip/Report Final.pdf")}) {
        activate(unknown);
        run(unknown, {});
    }
    run(reportFinal, QStringLiteral("openParentFolder"));
    model_.setDrives({photos});
    activate(weekly);
    run(weekly, {});

    model_.setDrives({photos, notes});
    run(weekly, {});
    EXPECT_EQ(shownOnce(2), (QStringList{shownURL(photos, QStringLiteral("Trip/Report Final.pdf")),
                                         shownURL(notes, QStringLiteral("weekly report.md"))}));
}

TEST_F(DesktopSearchBus, LaunchSearchAsksForTheWindow) {
    QSignalSpy asked(&*provider_, &DesktopSearchProvider::windowRequested);
    call(gnomeShellPath, gnomeShell, QStringLiteral("LaunchSearch"),
         {QStringList{QStringLiteral("report")}, QVariant::fromValue(uint(7))});
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(DesktopSearchBus, AGLibClientReadsTheMetas) {
    if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty()) {
        GTEST_SKIP() << "gdbus is not installed (package libglib2.0-bin)";
    }
    // GNOME Shell reads the reply through GLib: its own command-line client prints it.
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 DesktopSearchProvider::busName(), QStringLiteral("--object-path"), gnomeShellPath,
                 QStringLiteral("--method"), gnomeShell + ".GetResultMetas",
                 QStringLiteral("['app.zephrilon.notes\\u0001weekly report.md']")});
    ASSERT_TRUE(
        fixtures::processEventsUntil([&] { return gdbus.state() == QProcess::NotRunning; }, 30));
    const QString printed = QString::fromUtf8(gdbus.readAllStandardOutput());
    EXPECT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("'name': <'weekly report.md'>")))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("'description': <'Notes'>")))
        << printed.toStdString();
}

TEST(DesktopSearchStart, WithoutABusOrWithItsNameTakenNothingIsOffered) {
    fixtures::CategoryLog log("app.zephrilon.search");
    DesktopSearchProvider nowhere([] { return true; }, [](const QString&) {});
    EXPECT_FALSE(nowhere.start(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/zephrilon-test-bus"), QStringLiteral("nowhere"))));
    EXPECT_EQ(log.lines().filter(QStringLiteral("desktop search is not offered")).size(), 1);

    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "no session bus: " << qgetenv("ZEPHRILON_TEST_NO_BUS").toStdString();
    }
    DesktopSearchProvider first([] { return true; }, [](const QString&) {});
    ASSERT_TRUE(first.start());
    DesktopSearchProvider second([] { return true; }, [](const QString&) {});
    EXPECT_FALSE(second.start(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"))));
    EXPECT_EQ(log.lines().filter(QStringLiteral("another program has its bus name")).size(), 1);
}

}  // namespace
}  // namespace zephrilon

#include "DesktopSearchTest.moc"
