/*
 * Puts the provider on the session bus as two objects, one answering GNOME Shell and one answering
 * KRunner, each a SearchInterface child of the provider that turns bus calls into calls on
 * results, narrowed, items and activate. Each search opens the index afresh through readIndex, and
 * results keeps a copy of the index's keys in keys_ that it reads again only when the index
 * revision has changed. While the provider is held, result-set and match calls get a delayed
 * reply: a closure waits in waiting_ and builds and sends the reply when setHeld(false) drains it.
 * start registers the marshalling for RunnerMatch, RunnerAction and the reply lists before either
 * object is exported.
 */
#include "Platform/Desktop/DesktopSearchProvider.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QVariantMap>
#include <utility>

#include "Platform/Core/Logging.h"

namespace zephrilon {

// One match of KRunner's Match reply, a(sssida{sv}), and one action of its Actions reply,
// a(sss).
struct RunnerMatch {
    QString id;
    QString text;
    QString iconName;
    // KRunner's match kind; Match fills it with possibleMatch for every item.
    int type = 0;
    // Set by Match from the rank, from 1.0 for the first result downward.
    double relevance = 0;
    QVariantMap properties;
};

struct RunnerAction {
    QString id;
    QString text;
    QString iconName;
};

// The fields go out in the order of the signature a(sssida{sv}), because the bus reads the
// structure by position; reordering them would garble the reply.
QDBusArgument& operator<<(QDBusArgument& argument, const RunnerMatch& match) {
    argument.beginStructure();
    argument << match.id << match.text << match.iconName << match.type << match.relevance
             << match.properties;
    argument.endStructure();
    return argument;
}

// The reading counterpart: qDBusRegisterMetaType needs both directions, even though replies only
// write.
const QDBusArgument& operator>>(const QDBusArgument& argument, RunnerMatch& match) {
    argument.beginStructure();
    argument >> match.id >> match.text >> match.iconName >> match.type >> match.relevance >>
        match.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const RunnerAction& action) {
    argument.beginStructure();
    argument << action.id << action.text << action.iconName;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, RunnerAction& action) {
    argument.beginStructure();
    argument >> action.id >> action.text >> action.iconName;
    argument.endStructure();
    return argument;
}

}  // namespace zephrilon

// Lets QVariant hold these types, which the delayed reply in SearchInterface::answer needs for
// QVariant::fromValue.
Q_DECLARE_METATYPE(zephrilon::RunnerMatch)
Q_DECLARE_METATYPE(zephrilon::RunnerAction)

namespace zephrilon {

namespace {

// The destructor and start's rollback unregister these same paths, so all three must use these
// constants.
const QString gnomeShellPath = QStringLiteral("/app/zephrilon/SearchProvider");
const QString runnerPath = QStringLiteral("/runner");
// KRunner's kind of match for a name that holds the query: a possible one, below exact ones.
constexpr int possibleMatch = 20;

// The static local's initializer runs once per process, however many providers start, and C++
// makes that first run thread-safe.
void registerTypes() {
    [[maybe_unused]] static const bool registered = [] {
        qDBusRegisterMetaType<QList<QVariantMap>>();
        qDBusRegisterMetaType<RunnerMatch>();
        qDBusRegisterMetaType<QList<RunnerMatch>>();
        qDBusRegisterMetaType<RunnerAction>();
        qDBusRegisterMetaType<QList<RunnerAction>>();
        return true;
    }();
}

// One read of the index at `path`; nothing, logged, when the index cannot be read.
template <typename Read>
auto readIndex(const QString& path, Read read) -> decltype(read(std::declval<SearchableIndex&>())) {
    // The index is opened for this one read and closed on return, so no handle stays open between
    // bus calls. On failure the result is value-initialised, which is an empty list for every
    // caller here.
    try {
        SearchableIndex index(path);
        return read(index);
    } catch (const SearchableIndexError& error) {
        qCWarning(lcSearch, "desktop search could not read its index: %s", error.what());
        return {};
    }
}

// The terms as search compares them (SearchableIndex::searchKey, in UTF-8): each trimmed, empty
// ones dropped; none at all when nothing is left, when they are too long together, or when one
// holds markup.
std::optional<QByteArrayList> usableTerms(const QStringList& terms) {
    // Matches a tag bracket, or an ampersand followed by letters or digits and a semicolon:
    // "&amp;" and "&#38;" match, while "a & b" does not.
    static const QRegularExpression markup(QStringLiteral("[<>]|&#?[A-Za-z0-9]+;"));
    QStringList usable;
    for (const QString& term : terms) {
        const QString trimmed = term.trimmed();
        // One term with markup rejects the whole search, even if the other terms are fine.
        if (trimmed.contains(markup)) {
            return std::nullopt;
        }
        if (!trimmed.isEmpty()) {
            usable.append(trimmed);
        }
    }
    // The length is taken after trimming and joining with single spaces, in UTF-16 units: the
    // terms " a " and "bc" give "a bc", length 4.
    if (usable.isEmpty() ||
        usable.join(QLatin1Char(' ')).size() > DesktopSearchProvider::longestSearch) {
        return std::nullopt;
    }
    QByteArrayList keys;
    for (const QString& term : std::as_const(usable)) {
        // Converted with searchKey so that they compare equal to the keys the index stores and to
        // the titles narrowed checks.
        keys.append(SearchableIndex::searchKey(term).toUtf8());
    }
    return keys;
}

// KRunner takes a plain icon name with no fallback.
QString iconName(const QString& contentType) {
    return QMimeDatabase().mimeTypeForName(contentType).iconName();
}

// The item's content type as a serialized GIcon: its themed icon, then the generic one that
// GLib itself would fall back on (GNOME's icon theme lacks many specific ones).
QString serializedIcon(const QString& contentType) {
    const QMimeType type = QMimeDatabase().mimeTypeForName(contentType);
    // When both names are equal, the plain name suffices; otherwise the GThemedIcon form lists the
    // specific name first and the generic fallback second.
    if (type.iconName() == type.genericIconName()) {
        return type.iconName();
    }
    return QStringLiteral(". GThemedIcon ") + type.iconName() + QLatin1Char(' ') +
           type.genericIconName();
}

}  // namespace

// One desktop's interface on the bus: its searches are answered at once, or, while the provider
// holds them, with a reply put off until it lets them go.
class SearchInterface : public QObject, protected QDBusContext {
    // For the bus to find the context of the call it delivers (qt_metacast).
    Q_OBJECT

public:
    // As a child of the provider, the interface is deleted with it, so provider_ stays valid for
    // the interface's whole life.
    explicit SearchInterface(DesktopSearchProvider& provider)
        : QObject(&provider), provider_(provider) {}

protected:
    // Unheld, the answer's value is the reply. Held, setDelayedReply stops QtDBus from replying
    // with the returned empty value, and message() and connection() are copied now because the
    // context is only valid during this call. The closure computes the answer when the provider is
    // let go, so it sees the index as it is at that point.
    template <typename Answer>
    auto answer(Answer answer) -> decltype(answer()) {
        if (!provider_.held()) {
            return answer();
        }
        setDelayedReply(true);
        const QDBusMessage call = message();
        provider_.whenLetGo([connection = connection(), call, answer] {
            connection.send(call.createReply(QVariant::fromValue(answer())));
        });
        return {};
    }

    DesktopSearchProvider& provider_;
};

// GNOME Shell's side: org.gnome.Shell.SearchProvider2.
class GnomeShellSearch : public SearchInterface {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")

public:
    using SearchInterface::SearchInterface;

public slots:
    QStringList GetInitialResultSet(const QStringList& terms) {
        return answer([this, terms] { return provider_.results(terms); });
    }

    QStringList GetSubsearchResultSet(const QStringList& previousResults,
                                      const QStringList& terms) {
        return answer(
            [this, previousResults, terms] { return provider_.narrowed(previousResults, terms); });
    }

    // Not delayed: items drops identifiers the index no longer holds and keeps the order asked.
    QList<QVariantMap> GetResultMetas(const QStringList& identifiers) {
        QList<QVariantMap> metas;
        for (const SearchableIndex::Item& item : provider_.items(identifiers)) {
            metas.append({{QStringLiteral("id"), item.uniqueIdentifier},
                          {QStringLiteral("name"), item.title},
                          {QStringLiteral("description"), item.contentDescription},
                          {QStringLiteral("gicon"), serializedIcon(item.contentType)}});
        }
        return metas;
    }

    // The terms and the timestamp are not used; activate checks the identifier against the index.
    void ActivateResult(const QString& identifier, const QStringList&, uint) {
        provider_.activate(identifier);
    }

    // The terms and the timestamp are not used: the app's window is asked for instead.
    void LaunchSearch(const QStringList&, uint) { emit provider_.windowRequested(); }
};

// KDE Plasma's side: org.kde.krunner1.
class KRunnerSearch : public SearchInterface {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")

public:
    using SearchInterface::SearchInterface;

public slots:
    // No actions are offered, so Run only ever receives the default, empty action identifier.
    QList<RunnerAction> Actions() { return {}; }

    // The query is split at white space into terms. Relevance falls with the rank, so that
    // KRunner keeps the order of the results.
    QList<RunnerMatch> Match(const QString& query) {
        // Checked before answer so that an over-long query is refused at once, without waiting
        // while held. The raw query, spaces included, is measured; usableTerms measures again
        // after trimming.
        if (query.size() > DesktopSearchProvider::longestSearch) {
            return {};
        }
        return answer([this, query] {
            static const QRegularExpression space(QStringLiteral("\\s+"));
            // Reads the index twice, once for the matching identifiers and once for their items.
            const QList<SearchableIndex::Item> found =
                provider_.items(provider_.results(query.split(space, Qt::SkipEmptyParts)));
            QList<RunnerMatch> matches;
            for (const SearchableIndex::Item& item : found) {
                // With at most maximumResults found, the first result gets 1.0 and the twentieth
                // gets 1 - 19/20 = 0.05, so relevance stays above zero.
                const double rank = double(matches.size());
                matches.append({item.uniqueIdentifier, item.title, iconName(item.contentType),
                                possibleMatch, 1.0 - rank / DesktopSearchProvider::maximumResults,
                                QVariantMap{{QStringLiteral("subtext"), item.contentDescription}}});
            }
            return matches;
        });
    }

    // Only the default action (no action identifier) reveals: there are no others.
    void Run(const QString& matchId, const QString& actionId) {
        // Any other action identifier is ignored.
        if (actionId.isEmpty()) {
            provider_.activate(matchId);
        }
    }
};

// Nothing touches the bus until start is called.
DesktopSearchProvider::DesktopSearchProvider(std::function<bool()> enabled,
                                             std::function<void(const QString&)> open,
                                             QString indexPath, QObject* parent)
    : QObject(parent),
      enabled_(std::move(enabled)),
      open_(std::move(open)),
      indexPath_(std::move(indexPath)) {}

// bus_ is set only after start has fully succeeded, so a provider that never started unregisters
// nothing.
DesktopSearchProvider::~DesktopSearchProvider() {
    if (bus_) {
        bus_->unregisterService(busName());
        bus_->unregisterObject(gnomeShellPath);
        bus_->unregisterObject(runnerPath);
    }
}

QString DesktopSearchProvider::busName() {
    return QStringLiteral("app.zephrilon.Zephrilon.SearchProvider");
}

// The objects are registered before the name is claimed, so a call that arrives through the name
// finds them. Each failure undoes what was already registered.
bool DesktopSearchProvider::start(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        qCInfo(lcSearch, "no session bus: desktop search is not offered");
        return false;
    }
    registerTypes();
    QDBusConnection connection(bus);
    if (!connection.registerObject(gnomeShellPath, new GnomeShellSearch(*this),
                                   QDBusConnection::ExportAllSlots) ||
        !connection.registerObject(runnerPath, new KRunnerSearch(*this),
                                   QDBusConnection::ExportAllSlots)) {
        qCWarning(lcSearch, "desktop search is not offered: its objects are taken on the bus");
        connection.unregisterObject(gnomeShellPath);
        return false;
    }
    // Fails when another connection already owns the name.
    if (!connection.registerService(busName())) {
        qCWarning(lcSearch, "desktop search is not offered: another program has its bus name");
        connection.unregisterObject(gnomeShellPath);
        connection.unregisterObject(runnerPath);
        return false;
    }
    bus_ = connection;
    return true;
}

QStringList DesktopSearchProvider::results(const QStringList& terms) const {
    // Disabling drops the cached keys, and the next enabled search compares revisions against an
    // empty copy.
    if (!enabled()) {
        keys_ = {};
        return {};
    }
    const auto keys = usableTerms(terms);
    if (!keys) {
        return {};
    }
    return readIndex(indexPath_, [&](const SearchableIndex& index) {
        // keys_ is mutable because results is const. Comparing revisions keeps repeated searches
        // from reloading every key while the index is unchanged.
        if (index.revision() != keys_.revision) {
            keys_ = index.keys();
        }
        return index.identifiers(keys_.matching(*keys, maximumResults));
    });
}

QStringList DesktopSearchProvider::narrowed(const QStringList& previous,
                                            const QStringList& terms) const {
    // With maximumResults = 20 and 20 previous results, items beyond the cut could match the new
    // terms, so a full search runs; fewer previous results are filtered in place.
    if (previous.size() >= maximumResults) {
        return results(terms);
    }
    const auto keys = usableTerms(terms);
    if (!keys) {
        return {};
    }
    QStringList kept;
    // items reads the current titles, so identifiers the index has dropped disappear and the
    // previous order is kept.
    for (const SearchableIndex::Item& item : items(previous)) {
        if (SearchableIndex::holdsEvery(SearchableIndex::searchKey(item.title).toStdString(),
                                        *keys)) {
            kept.append(item.uniqueIdentifier);
        }
    }
    return kept;
}

QList<SearchableIndex::Item> DesktopSearchProvider::items(const QStringList& identifiers) const {
    if (!enabled()) {
        return {};
    }
    return readIndex(indexPath_,
                     [&](const SearchableIndex& index) { return index.items(identifiers); });
}

void DesktopSearchProvider::activate(const QString& identifier) const {
    // items is empty while disabled, so no activation happens then either.
    if (items({identifier}).isEmpty()) {
        qCInfo(lcSearch, "ignored a desktop search result the index does not hold");
        return;
    }
    open_(identifier);
}

// takeFirst removes each answer before it runs, so answers run oldest first. The loop re-checks
// held_ after each one, so an answer that holds the provider again stops the drain.
void DesktopSearchProvider::setHeld(bool held) {
    held_ = held;
    while (!held_ && !waiting_.isEmpty()) {
        waiting_.takeFirst()();
    }
}

void DesktopSearchProvider::whenLetGo(std::function<void()> answer) {
    if (held_) {
        waiting_.append(std::move(answer));
    } else {
        answer();
    }
}

// The function is called every time, so a change of setting applies from the next bus call on.
bool DesktopSearchProvider::enabled() const {
    return enabled_();
}

}  // namespace zephrilon

#include "DesktopSearchProvider.moc"
