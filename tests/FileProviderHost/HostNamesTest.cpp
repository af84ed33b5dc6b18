// File names are bytes: each keeps all of its own through the mount, a name the drive cannot hold
// exactly is refused rather than made into another, and a name the service lists in place of
// bytes it could not pass on is never shown as a file that is not there.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "HostTesting.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Shared/Catalog/Catalog.h"

using namespace zephrilon;
using namespace zephrilon::testing;

namespace {

// U+FEFF, which QString::fromUtf8 and QJsonDocument take for a byte order mark.
const QByteArray feff = "\xef\xbb\xbf";
// U+FFFD itself, a character a name may hold.
const QByteArray replacement = "\xef\xbf\xbd";

QByteArray readBytes(const QByteArray& path) {
    const int descriptor = ::open(path.constData(), O_RDONLY);
    if (descriptor < 0) {
        return "<" + QByteArray(std::strerror(errno)) + ">";
    }
    QByteArray content;
    char buffer[4096];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
        content.append(buffer, got);
    }
    ::close(descriptor);
    return content;
}

// Creates the file and writes it; the errno of the first step that fails, 0 when all succeed.
int writeBytes(const QByteArray& path, const QByteArray& content) {
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) {
        return errno;
    }
    const bool written =
        ::write(descriptor, content.constData(), size_t(content.size())) == ssize_t(content.size());
    const int error = written ? 0 : errno;
    return ::close(descriptor) == 0 ? error : errno;
}

// The names in the folder, sorted, the trash folder left out.
QList<QByteArray> namesAt(const QByteArray& folder) {
    QList<QByteArray> names;
    DIR* listing = ::opendir(folder.constData());
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && name != ".zephrilon-trash") {
            names.append(name);
        }
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

int statErrorOf(const QByteArray& path) {
    struct stat status {};
    return ::stat(path.constData(), &status) == 0 ? 0 : errno;
}

class HostNames : public MountTest {
protected:
    QByteArray atDrive(const QByteArray& name) const {
        return QFile::encodeName(remote()) + '/' + name;
    }
    QByteArray atMount(const QByteArray& name) const { return mountedPath(QString()) + name; }
};

}  // namespace

TEST_F(HostNames, ANameKeepsItsBytesAndOneTheDriveCannotHoldIsRefused) {
    ASSERT_EQ(writeBytes(atDrive("report.txt"), "report"), 0);
    ASSERT_EQ(writeBytes(atDrive("x" + replacement + ".txt"), "first x"), 0);
    ZEPHRILON_MOUNT();
    ASSERT_EQ(namesAt(atMount("")), QList<QByteArray>({"report.txt", "x" + replacement + ".txt"}));

    // Not UTF-8 (the service's JSON would make each of them another name), in the places a
    // name can stand: made, a folder made, renamed onto.
    const QByteArray refused[] = {
        "x\xff.txt",         // invalid byte
        "x\xfe.txt",         // another, once taken for the same name as the first
        "\xe9t\xe9.txt",     // Latin-1
        "\xed\xa0\x80.txt",  // an encoded surrogate (CESU-8)
        "\xc0\xaf.txt",      // overlong "/"
        "folder\xff/inner",  // in a folder name on the way
    };
    for (const QByteArray& name : refused) {
        SCOPED_TRACE(name.toHex().toStdString());
        const int expected = name.contains('/') ? ENOENT : EILSEQ;
        EXPECT_EQ(writeBytes(atMount(name), "overwritten"), expected);
        EXPECT_EQ(errorOf(::mkdir(atMount(name).constData(), 0755)), expected);
        EXPECT_EQ(errorOf(::rename(atMount("report.txt").constData(), atMount(name).constData())),
                  expected);
        EXPECT_EQ(errorOf(::unlink(atMount(name).constData())), ENOENT);
        EXPECT_EQ(statErrorOf(atMount(name)), ENOENT);
    }

    // A leading U+FEFF is a character of the name like any other, made, renamed and deleted
    // through every call without touching the name without it.
    ASSERT_EQ(writeBytes(atMount(feff + "report.txt"), "marked"), 0);
    ASSERT_EQ(errorOf(::mkdir(atMount(feff + "folder").constData(), 0755)), 0);
    ASSERT_EQ(writeBytes(atMount(feff + "folder/" + feff + "inner.txt"), "inner"), 0);
    EXPECT_EQ(readBytes(atDrive(feff + "report.txt")), "marked");
    EXPECT_EQ(readBytes(atDrive(feff + "folder/" + feff + "inner.txt")), "inner");
    EXPECT_EQ(readBytes(atMount(feff + "report.txt")), "marked");
    ASSERT_EQ(errorOf(::rename(atMount(feff + "report.txt").constData(),
                               atMount(feff + "moved.txt").constData())),
              0);
    EXPECT_EQ(readBytes(atDrive(feff + "moved.txt")), "marked");
    EXPECT_EQ(namesAt(atMount("")), QList<QByteArray>({"report.txt", "x" + replacement + ".txt",
                                                       feff + "folder", feff + "moved.txt"}));
    EXPECT_EQ(errorOf(::unlink(atMount(feff + "moved.txt").constData())), 0);
    EXPECT_EQ(errorOf(::unlink(atMount(feff + "folder/" + feff + "inner.txt").constData())), 0);
    EXPECT_EQ(errorOf(::rmdir(atMount(feff + "folder").constData())), 0);

    // Nothing else was made, and the names that were there keep their bytes.
    EXPECT_EQ(namesAt(atDrive("")), QList<QByteArray>({"report.txt", "x" + replacement + ".txt"}));
    EXPECT_EQ(readBytes(atDrive("report.txt")), "report");
    EXPECT_EQ(readBytes(atDrive("x" + replacement + ".txt")), "first x");
    EXPECT_EQ(readBytes(atMount("x" + replacement + ".txt")), "first x");
}

TEST_F(HostNames, NamesTheServiceCannotPassOnAreLeftOutAndTheirRowsStay) {
    // Made on the drive's side: names that are not UTF-8 list through the service as U+FFFD in
    // place of their bytes (two of them as one name), and reach nothing under it.
    ASSERT_EQ(writeBytes(atDrive("c\xff"), "ff"), 0);
    ASSERT_EQ(writeBytes(atDrive("c\xfe"), "fe"), 0);
    ASSERT_EQ(writeBytes(atDrive("r\xff.txt"), "r"), 0);
    ASSERT_EQ(::mkdir(atDrive("d\xff").constData(), 0755), 0);
    ASSERT_EQ(writeBytes(atDrive("d\xff/inside.txt"), "inside"), 0);
    ASSERT_EQ(writeBytes(atDrive(feff + "remote.txt"), "marked"), 0);
    ASSERT_EQ(writeBytes(atDrive("remote.txt"), "plain"), 0);
    ASSERT_EQ(writeBytes(atDrive("x" + replacement + ".txt"), "genuine"), 0);
    ZEPHRILON_MOUNT();

    const QList<QByteArray> shown = {"remote.txt", "x" + replacement + ".txt", feff + "remote.txt"};
    EXPECT_EQ(namesAt(atMount("")), shown);
    EXPECT_EQ(readBytes(atMount(feff + "remote.txt")), "marked");
    EXPECT_EQ(readBytes(atMount("remote.txt")), "plain");
    EXPECT_EQ(readBytes(atMount("x" + replacement + ".txt")), "genuine");
    for (const QByteArray& name : {QByteArray("c" + replacement), "r" + replacement + ".txt",
                                   "d" + replacement, QByteArray("c\xff")}) {
        EXPECT_EQ(statErrorOf(atMount(name)), ENOENT) << name.toHex().toStdString();
    }

    // The drive's changes enumerated again: still the same, logged once, and the rows of the
    // files left out stay live (the files are there).
    const QString domain = drive.domain().identifier;
    ASSERT_EQ(
        askHost(domain, {{QStringLiteral("request"), QStringLiteral("signal")},
                         {QStringLiteral("container"), FileProviderItemIdentifier::workingSet}})
            .value(QStringLiteral("ok")),
        true);
    EXPECT_EQ(namesAt(atMount("")), shown);
    EXPECT_EQ(readFile(drive.domainFolder() + QStringLiteral("/host.log"))
                  .count("that are not UTF-8, which the service cannot pass on"),
              1);
    Catalog catalog(Catalog::defaultURL());
    for (const QString& path :
         {QStringLiteral(u"c\uFFFD"), QStringLiteral(u"r\uFFFD.txt"), QStringLiteral(u"d\uFFFD"),
          QStringLiteral(u"\uFEFFremote.txt"), QStringLiteral(u"remote.txt")}) {
        const std::optional<CatalogItem> row = catalog.item(domain, path);
        ASSERT_TRUE(row.has_value()) << path.toStdString();
        EXPECT_FALSE(row->deleted) << path.toStdString();
    }
    EXPECT_EQ(readBytes(atDrive("r\xff.txt")), "r");
    EXPECT_EQ(readBytes(atDrive("c\xfe")), "fe");
}

namespace {

// "café.txt" with its accent precomposed (NFC) and as a letter and a combining mark (NFD): two
// names, two files on the drive. In byte order the second comes first.
const QByteArray composed = "caf\xc3\xa9.txt";
const QByteArray decomposed = "cafe\xcc\x81.txt";

// How the drive's side comes to hold both before they are listed together.
enum class PairArrives { beforeTheFirstListing, inAChange, besideACatalogThatMergedThem };

class HostNormalisedPair : public HostNames, public ::testing::WithParamInterface<PairArrives> {};

std::string pairArrival(const ::testing::TestParamInfo<PairArrives>& info) {
    switch (info.param) {
        case PairArrives::beforeTheFirstListing:
            return "BeforeTheFirstListing";
        case PairArrives::inAChange:
            return "InAChange";
        case PairArrives::besideACatalogThatMergedThem:
            return "BesideACatalogThatMergedThem";
    }
    return {};
}

// The file names the host's search gives for the query.
QList<QByteArray> searchedNames(const QString& domain, const QString& query) {
    const QJsonObject reply =
        askHost(domain, {{QStringLiteral("request"), QStringLiteral("search")},
                         {QStringLiteral("query"), query},
                         {QStringLiteral("limit"), 20}});
    QList<QByteArray> names;
    for (const QJsonValue& result : reply.value(QStringLiteral("results")).toArray()) {
        names.append(result.toObject().value(QStringLiteral("filename")).toString().toUtf8());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_P(HostNormalisedPair, TwoNamesThatDifferOnlyInNormalisationAreTwoFiles) {
    ASSERT_EQ(::mkdir(atDrive("v").constData(), 0755), 0);
    ASSERT_EQ(writeBytes(atDrive("v/" + composed), "remote NFC"), 0);
    const bool changeBrings = GetParam() == PairArrives::inAChange;
    if (!changeBrings) {
        ASSERT_EQ(writeBytes(atDrive("v/" + decomposed), "remote NFD"), 0);
    }
    const QString domain = drive.domain().identifier;
    if (GetParam() == PairArrives::besideACatalogThatMergedThem) {
        // What a listing that kept one file of each name up to normalisation left: one row.
        Catalog catalog(Catalog::defaultURL());
        RcloneEntry folder;
        folder.name = QStringLiteral("v");
        folder.isDirectory = true;
        catalog.reconcile(domain, QString(), {folder});
        RcloneEntry kept;
        kept.name = QString::fromUtf8(decomposed);
        kept.size = 10;
        catalog.reconcile(domain, QStringLiteral("v"), {kept});
    }
    ZEPHRILON_MOUNT();
    if (changeBrings) {
        ASSERT_EQ(namesAt(atMount("v")), QList<QByteArray>({composed}));
        ASSERT_EQ(readBytes(atMount("v/" + composed)), "remote NFC");
        EXPECT_EQ(statErrorOf(atMount("v/" + decomposed)), ENOENT);
        ASSERT_EQ(writeBytes(atDrive("v/" + decomposed), "remote NFD"), 0);
        ASSERT_EQ(
            askHost(domain, {{QStringLiteral("request"), QStringLiteral("signal")},
                             {QStringLiteral("container"), FileProviderItemIdentifier::workingSet}})
                .value(QStringLiteral("ok")),
            true);
    }

    // Both are listed, found and read, each with its own bytes.
    ASSERT_EQ(namesAt(atMount("v")), QList<QByteArray>({decomposed, composed}));
    EXPECT_EQ(statErrorOf(atMount("v/" + composed)), 0);
    EXPECT_EQ(statErrorOf(atMount("v/" + decomposed)), 0);
    EXPECT_EQ(readBytes(atMount("v/" + composed)), "remote NFC");
    EXPECT_EQ(readBytes(atMount("v/" + decomposed)), "remote NFD");
    EXPECT_EQ(searchedNames(domain, QStringLiteral("caf")),
              QList<QByteArray>({decomposed, composed}));

    // Each is replaced alone.
    EXPECT_EQ(writeBytes(atMount("v/" + composed), "local NFC, longer"), 0);
    EXPECT_EQ(readBytes(atDrive("v/" + composed)), "local NFC, longer");
    EXPECT_EQ(readBytes(atDrive("v/" + decomposed)), "remote NFD");
    EXPECT_EQ(writeBytes(atMount("v/" + decomposed), "local NFD"), 0);
    EXPECT_EQ(readBytes(atDrive("v/" + decomposed)), "local NFD");
    EXPECT_EQ(readBytes(atDrive("v/" + composed)), "local NFC, longer");
    EXPECT_EQ(readBytes(atMount("v/" + composed)), "local NFC, longer");
    EXPECT_EQ(readBytes(atMount("v/" + decomposed)), "local NFD");

    // Deleting one keeps the other, and nothing else was made.
    EXPECT_EQ(errorOf(::unlink(atMount("v/" + composed).constData())), 0);
    EXPECT_EQ(namesAt(atDrive("v")), QList<QByteArray>({decomposed}));
    EXPECT_EQ(namesAt(atMount("v")), QList<QByteArray>({decomposed}));
    EXPECT_EQ(readBytes(atMount("v/" + decomposed)), "local NFD");
    EXPECT_EQ(statErrorOf(atMount("v/" + composed)), ENOENT);
    EXPECT_EQ(searchedNames(domain, QStringLiteral("caf")), QList<QByteArray>({decomposed}));
    EXPECT_EQ(namesAt(atDrive("")), QList<QByteArray>({"v"}));
}

INSTANTIATE_TEST_SUITE_P(, HostNormalisedPair,
                         ::testing::Values(PairArrives::beforeTheFirstListing,
                                           PairArrives::inAChange,
                                           PairArrives::besideACatalogThatMergedThem),
                         pairArrival);
