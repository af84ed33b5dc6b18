#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace zephrilon::fixtures {

// Takes the place of the desktop's handlers of these schemes while it lives: every URL the app
// hands over is kept, in order, and nothing starts a browser or a file manager (none runs on
// the test machines anyway).
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    explicit OpenedURLs(const QStringList& schemes = {QStringLiteral("file"),
                                                      QStringLiteral("http"),
                                                      QStringLiteral("https")});
    ~OpenedURLs() override;

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }

private:
    QStringList schemes_;
};

}  // namespace zephrilon::fixtures
