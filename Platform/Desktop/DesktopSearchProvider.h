#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "Platform/Desktop/SearchableIndex.h"

namespace zephrilon {

// Serves the desktop search index to the desktop's own search while the app runs. Under the bus
// name app.zephrilon.Zephrilon.SearchProvider on the session bus, GNOME Shell asks through
// org.gnome.Shell.SearchProvider2 at /app/zephrilon/SearchProvider and KDE Plasma's KRunner
// through org.kde.krunner1 at /runner. Both get the same results: the indexed items whose title
// holds every term, most recently modified first, at most 20, matched against a copy of the
// index's search keys held in memory while the index is unchanged. Choosing one hands its
// identifier to `open`, but only an identifier the index holds. While `enabled` says no, every
// call answers with nothing. Calls run on the thread that owns the provider.
class DesktopSearchProvider : public QObject {
    Q_OBJECT

public:
    static constexpr int maximumResults = 20;
    // Longer searches (the terms with a space between each) find nothing.
    static constexpr int longestSearch = 1000;

    DesktopSearchProvider(std::function<bool()> enabled, std::function<void(const QString&)> open,
                          QString indexPath = SearchableIndex::defaultPath(),
                          QObject* parent = nullptr);
    ~DesktopSearchProvider() override;

    static QString busName();

    // Puts both interfaces, then the name, on the bus. False, logged once, when there is no
    // bus or another connection holds the name.
    bool start(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // What the desktops' calls come down to. Terms are trimmed and empty ones dropped; terms
    // that leave nothing, that are longer than `longestSearch` together, or of which one holds
    // markup (a tag bracket or a character reference such as "&amp;") find nothing.
    QStringList results(const QStringList& terms) const;
    // The previous results, in their order, whose title holds every term. When the previous
    // results were as many as a search gives, they may have left out items that match now:
    // then this searches anew.
    QStringList narrowed(const QStringList& previous, const QStringList& terms) const;
    // The items of those identifiers that the index holds, in the order asked.
    QList<SearchableIndex::Item> items(const QStringList& identifiers) const;
    // Reveals the item when the index holds it.
    void activate(const QString& identifier) const;

    // While held, searches (GNOME Shell's result sets, KRunner's matches) wait: each is answered
    // once the provider is let go, so that a search that started the app finds what the index
    // holds once the app has brought it in step with the catalog. Not held when made.
    bool held() const { return held_; }
    void setHeld(bool held);
    // Runs `answer` now, or once let go when held.
    void whenLetGo(std::function<void()> answer);

signals:
    // The desktop asked to see the app itself (GNOME Shell's "more results").
    void windowRequested();

private:
    bool enabled() const;

    std::function<bool()> enabled_;
    std::function<void(const QString&)> open_;
    QString indexPath_;
    // The index's search keys, read again whenever the index has changed.
    mutable SearchableIndex::Keys keys_;
    std::optional<QDBusConnection> bus_;
    bool held_ = false;
    QList<std::function<void()>> waiting_;
};

}  // namespace zephrilon
