#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "App/Model/AppModel.h"
#include "Shared/Agent/AgentProtocol.h"
#include "Shared/Catalog/Catalog.h"
#include "support/RcloneService.h"

namespace zephrilon::fixtures {

// A model whose drives are the test service's two remotes, "Local" over "local:" and "Memory"
// over "mem:", with "runtime.json" naming the service, and a temporary folder of its own in
// TMPDIR, so that what the model leaves there can be seen.
class AssistantRcloneTest : public testing::Test {
protected:
    AssistantRcloneTest();
    ~AssistantRcloneTest() override;

    static RuntimeConfig::Drive local();
    static RuntimeConfig::Drive memory();

    // Writes "runtime.json" for the service and both drives, with the service reached at `port`
    // (its own when 0); removes the file when `present` is false.
    void writeRuntime(bool present = true, int port = 0) const;
    // A file in the folder behind "local:".
    void putLocal(const QString& path, const QByteArray& content) const;
    QByteArray localContent(const QString& path) const;
    bool localExists(const QString& path) const;
    // A file on "mem:", through the service.
    void putMemory(const QString& path, const QByteArray& content) const;
    // Lists the folder through the service and merges it into the catalog.
    void catalogue(const RuntimeConfig::Drive& drive, const QString& folder) const;
    // The live catalog row.
    std::optional<CatalogItem> row(const RuntimeConfig::Drive& drive, const QString& path) const;
    // What the model left in its temporary folder.
    QStringList temporaryFiles() const;
    // The uploads in flight (RcloneClient::temporaryUploadPrefix) anywhere in the folder behind
    // "local:", by their paths there.
    QStringList uploadsInFlight() const;
    // Records, as write_file does before it begins, a write of `meant` over `before` at the path
    // of the drive, and leaves it under way, as a run that ended in the middle of it leaves it.
    UndoEntry recordUnfinishedWrite(const RuntimeConfig::Drive& drive, const QString& path,
                                    const QByteArray& before, const QByteArray& meant);

    // The request of an assistant's call of `tool`, as the MCP server sends it.
    static AgentProtocol::Request request(const QString& tool, const QVariantMap& arguments,
                                          const QString& token = QString());
    // Runs the tool through the tools' dispatch, as the bridge does: `start` returns once the
    // tool first waits, `call` once it is done.
    QCoro::Task<AgentProtocol::Response> start(const QString& tool, const QVariantMap& arguments);
    AgentProtocol::Response call(const QString& tool, const QVariantMap& arguments);

    RcloneService service_;
    QTemporaryDir temporary_;
    QByteArray previousTemporary_;
    AppModel model_;
};

}  // namespace zephrilon::fixtures
