#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace zephrilon::fixtures {

// Takes every URL of these schemes that the app hands to the desktop while it lives, in place
// of the desktop's handler (none runs on the test machines), and keeps them in order.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    explicit OpenedURLs(const QStringList& schemes = {QStringLiteral("file")});
    ~OpenedURLs() override;

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }

private:
    QStringList schemes_;
};

}  // namespace zephrilon::fixtures
