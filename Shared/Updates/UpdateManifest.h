#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zephrilon {

// The reply of the update check-in: the newest version, the oldest still supported, a message
// to show with an update and a notice for everyone. The texts are kept exactly as received;
// they are trimmed and tested only when a verdict or the broadcast is drawn.
struct UpdateManifest {
    // What a manifest means for the installed version.
    struct Verdict {
        enum class Case { updateAvailable, updateRequired, current };

        Case kind = Case::current;
        QString version;                 // the version to get; empty for `current`
        std::optional<QString> message;  // trimmed, never empty; none for `current`

        static Verdict current() { return {}; }
        static Verdict updateAvailable(QString version, std::optional<QString> message) {
            return {Case::updateAvailable, std::move(version), std::move(message)};
        }
        static Verdict updateRequired(QString version, std::optional<QString> message) {
            return {Case::updateRequired, std::move(version), std::move(message)};
        }
        bool operator==(const Verdict&) const = default;
    };

    std::optional<QString> latestVersion;   // "latest_version"
    std::optional<QString> minimumVersion;  // "min_version"
    std::optional<QString> message;         // "message"
    std::optional<QString> notice;          // "notice"

    bool operator==(const UpdateManifest&) const = default;

    // Reads a reply body: a JSON object, or a non-empty array of objects of which the first
    // counts. Each key counts only with a string value. Anything else gives the empty manifest;
    // never fails.
    static UpdateManifest decode(const QByteArray& body);

    // Required when the installed version is older than a usable minimum (the version to get is
    // then the latest when usable, else the minimum); else available when it is older than a
    // usable latest; else current. The installed text is taken as it is, untrimmed.
    Verdict verdict(const QString& installedVersion) const;
    // The notice, trimmed; none when it is missing or blank. The same for every version.
    std::optional<QString> broadcast() const;

    // Whether version `a` is strictly older than `b`. Each text splits at "." into components
    // (empty ones dropped); a component keeps its numeric characters only and counts as their
    // value when they are ASCII digits that fit in 64 bits, else as 0; the shorter list is
    // padded with zeros, and the first differing component decides.
    static bool isVersion(const QString& a, const QString& olderThan);
    // The text trimmed, when it is a usable version: not blank, with at least one numeric
    // character (a digit of any script, a fraction, a superscript, a Roman or circled numeral).
    static std::optional<QString> usable(const std::optional<QString>& text);
};

}  // namespace zephrilon
