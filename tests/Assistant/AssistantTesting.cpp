#include "AssistantTesting.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "App/Agent/AgentTools.h"
#include "Platform/Core/Async.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon::fixtures {

AssistantRcloneTest::AssistantRcloneTest() : previousTemporary_(qgetenv("TMPDIR")) {
    qputenv("TMPDIR", temporary_.path().toUtf8());
    model_.setDrives({local(), memory()});
    writeRuntime();
}

AssistantRcloneTest::~AssistantRcloneTest() {
    qputenv("TMPDIR", previousTemporary_);
}

RuntimeConfig::Drive AssistantRcloneTest::local() {
    return {QStringLiteral("app.zephrilon.local"), QStringLiteral("Local"),
            QStringLiteral("local:"), QStringLiteral("alias")};
}

RuntimeConfig::Drive AssistantRcloneTest::memory() {
    return {QStringLiteral("app.zephrilon.mem"), QStringLiteral("Memory"), QStringLiteral("mem:"),
            QStringLiteral("memory")};
}

void AssistantRcloneTest::writeRuntime(bool present, int port) const {
    const auto path = RuntimeConfig::defaultURL();
    ASSERT_TRUE(path);
    if (!present) {
        QFile::remove(*path);
        return;
    }
    RuntimeConfig config;
    config.endpoint = {port != 0 ? port : service_.port(), service_.user(), service_.password()};
    config.drives = {local(), memory()};
    config.write(*path);
}

void AssistantRcloneTest::putLocal(const QString& path, const QByteArray& content) const {
    const QString full = service_.localFolder() + u'/' + path;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
    QFile file(full);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray AssistantRcloneTest::localContent(const QString& path) const {
    QFile file(service_.localFolder() + u'/' + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool AssistantRcloneTest::localExists(const QString& path) const {
    return QFileInfo::exists(service_.localFolder() + u'/' + path);
}

void AssistantRcloneTest::putMemory(const QString& path, const QByteArray& content) const {
    const QString staging = QStringLiteral("staged-for-memory");
    putLocal(staging, content);
    service_.call(QStringLiteral("operations/copyfile"),
                  {{QStringLiteral("srcFs"), service_.localRemote()},
                   {QStringLiteral("srcRemote"), staging},
                   {QStringLiteral("dstFs"), service_.memoryRemote()},
                   {QStringLiteral("dstRemote"), path}});
    QFile::remove(service_.localFolder() + u'/' + staging);
}

void AssistantRcloneTest::catalogue(const RuntimeConfig::Drive& drive,
                                    const QString& folder) const {
    const RcloneClient client(service_.baseURL(), drive.remote, service_.user(),
                              service_.password());
    const auto entries = runToCompletion(client.list(folder));
    Catalog(Catalog::defaultURL()).reconcile(drive.domainIdentifier, folder, entries);
}

std::optional<CatalogItem> AssistantRcloneTest::row(const RuntimeConfig::Drive& drive,
                                                    const QString& path) const {
    return Catalog(Catalog::defaultURL()).item(drive.domainIdentifier, path);
}

AgentProtocol::Request AssistantRcloneTest::request(const QString& tool,
                                                    const QVariantMap& arguments,
                                                    const QString& token) {
    AgentProtocol::Request request;
    request.version = 1;
    request.token = token;
    request.tool = tool;
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
        request.arguments.insert(it.key(), AnyCodable(it.value()));
    }
    return request;
}

QCoro::Task<AgentProtocol::Response> AssistantRcloneTest::start(const QString& tool,
                                                                const QVariantMap& arguments) {
    return AgentTools::run(request(tool, arguments), model_);
}

AgentProtocol::Response AssistantRcloneTest::call(const QString& tool,
                                                  const QVariantMap& arguments) {
    return runToCompletion(start(tool, arguments));
}

QStringList AssistantRcloneTest::uploadsInFlight() const {
    QStringList found;
    const QDir folder(service_.localFolder());
    QDirIterator each(folder.path(), {RcloneClient::temporaryUploadPrefix + u'*'},
                      QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (each.hasNext()) {
        found.append(folder.relativeFilePath(each.next()));
    }
    return found;
}

UndoEntry AssistantRcloneTest::recordUnfinishedWrite(const RuntimeConfig::Drive& drive,
                                                     const QString& path, const QByteArray& before,
                                                     const QByteArray& meant) {
    UndoEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.date = QDateTime::currentDateTimeUtc();
    entry.tool = QStringLiteral("write_file");
    entry.drive = drive.displayName;
    entry.driveDomain = drive.domainIdentifier;
    entry.path = path;
    entry.backupFile = UndoJournal::writeBackup(before);
    entry.leftMD5 =
        QString::fromLatin1(QCryptographicHash::hash(meant, QCryptographicHash::Md5).toHex());
    entry.leftSize = meant.size();
    entry.temporaryPath = AppModel::temporaryWritePath(path, entry.id);
    model_.recordUndo(entry);
    return entry;
}

QStringList AssistantRcloneTest::temporaryFiles() const {
    return QDir(temporary_.path())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace zephrilon::fixtures
