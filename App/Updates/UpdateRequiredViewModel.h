#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

namespace zephrilon {

class UpdateService;

// The sheet that blocks a main window while the installed version is below the supported
// minimum: why, that the drives are unaffected, and the way to the new version. It follows the
// service's verdict while that stays update-required, and keeps the last one shown after.
class UpdateRequiredViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the canvas while an update is required")
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(QString cardTitle READ cardTitle CONSTANT)
    Q_PROPERTY(QString reassurance READ reassurance CONSTANT)
    Q_PROPERTY(QString installedNote READ installedNote NOTIFY changed)
    Q_PROPERTY(QString downloadTitle READ downloadTitle NOTIFY changed)
    Q_PROPERTY(bool canDownload READ canDownload CONSTANT)
public:
    explicit UpdateRequiredViewModel(const UpdateService& updates, QObject* parent = nullptr);

    QString symbol() const { return QStringLiteral("arrow.down.circle.fill"); }
    QString title() const { return QStringLiteral("Time to update"); }
    // The service's message verbatim, or the sentence naming the version to get.
    QString explanation() const;
    QString cardTitle() const { return QStringLiteral("Your drives are unaffected"); }
    QString reassurance() const;
    QString installedNote() const;
    QString downloadTitle() const;
    // Whether there is a download page to link to (read when the sheet is made).
    bool canDownload() const { return canDownload_; }

    // Opens the download page in the browser; the sheet stays.
    Q_INVOKABLE void download() const;

signals:
    void changed();

private:
    void follow();

    const UpdateService& updates_;
    QString version_;
    std::optional<QString> message_;
    bool canDownload_;
};

}  // namespace zephrilon
