#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

namespace zephrilon {

class UpdateService;

// The About window: the app's icon, name and tagline, its version, what it sends (the update
// check, when this copy has one), the legal notices and the product's web page.
class AboutViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the About window")
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(QUrl iconSource READ iconSource CONSTANT)
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString tagline READ tagline CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString statement READ statement CONSTANT)
    Q_PROPERTY(QString noticesTitle READ noticesTitle CONSTANT)
    Q_PROPERTY(QString notices READ notices CONSTANT)
    Q_PROPERTY(QString doneTitle READ doneTitle CONSTANT)
    Q_PROPERTY(bool hasProductPage READ hasProductPage CONSTANT)
    Q_PROPERTY(QString productPageLabel READ productPageLabel CONSTANT)
    Q_PROPERTY(bool showingNotices READ showingNotices WRITE setShowingNotices NOTIFY
                   showingNoticesChanged)
public:
    // Reads the product page from the settings, and from `updates` whether an update check is
    // set up.
    explicit AboutViewModel(const UpdateService& updates, QObject* parent = nullptr);

    QString windowTitle() const { return QStringLiteral("About Zephrilon"); }
    // The app's icon, the one its windows carry.
    static QUrl iconSource();
    QString productName() const { return QStringLiteral("Zephrilon"); }
    QString tagline() const { return QStringLiteral("Every cloud you own, in the file manager."); }
    // "Version 1.2 (34)": the bundle's version and build number, "0" for either when it has
    // none as text.
    static QString versionLine();
    QString statement() const;
    QString noticesTitle() const { return QStringLiteral("Legal Notices"); }
    // The components the app includes and their licences, as the program carries them.
    static QString notices();
    QString doneTitle() const { return QStringLiteral("Done"); }
    bool hasProductPage() const { return !productPage_.isEmpty(); }
    // The page's address without its scheme.
    QString productPageLabel() const;
    bool showingNotices() const { return showingNotices_; }
    void setShowingNotices(bool showing);

    // Opens the product page in the browser.
    Q_INVOKABLE void openProductPage() const;

signals:
    void showingNoticesChanged();

private:
    QUrl productPage_;
    bool checksForUpdates_;
    bool showingNotices_ = false;
};

}  // namespace zephrilon
