#pragma once

#include <QHash>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "Platform/Core/Progress.h"

namespace zephrilon {

// Keeps a domain's two global progress objects (downloading, uploading) current from its host:
// one connection to the host's control socket subscribed to its transfer reports, made again
// every second while no host answers. Reports arrive through the event loop of the thread the
// feed was made on; readers only read the progress objects' atomic fields. Without a host the
// figures are zeros and finished.
class FileProviderProgressFeed : public QObject {
public:
    // The domain's progress of `kind` (ProgressFileOperationKind), the same object on every
    // call; the first call for a domain starts its feed on the calling thread (which must be
    // the application's). Null for another kind.
    static std::shared_ptr<const Progress> progress(const QString& identifier, const QString& kind);

    ~FileProviderProgressFeed() override;

private:
    explicit FileProviderProgressFeed(QString identifier);

    void connectToHost();
    void readReports();
    // Back to zeros and finished: no host, or a report of no transfers.
    void clear();

    QString identifier_;
    std::shared_ptr<Progress> downloading_;
    std::shared_ptr<Progress> uploading_;
    QLocalSocket socket_;
    QTimer retry_;
};

}  // namespace zephrilon
