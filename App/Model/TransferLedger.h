#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace zephrilon {

// The transfers between drives under way, kept in the container's "transfers.json": each is
// written there before its bytes start and taken off once nothing of it is left under its
// hidden name, so that what a transfer cut short by a crash or a stopped service left there is
// deleted at the next start. Changed on the main thread only; without a container it is not
// kept.
struct TransferLedger {
    static constexpr const char* fileName = "transfers.json";

    struct Entry {
        QString id;             // a UUID's canonical text
        QString domain;         // the destination drive's domain identifier
        QString temporaryPath;  // the hidden name there
        // The service's job that writes it, and the service's process id, once it started.
        std::optional<qint64> job;
        std::optional<qint64> servicePid;

        bool operator==(const Entry&) const = default;
    };

    QList<Entry> entries;

    bool operator==(const TransferLedger&) const = default;

    // {"entries":[…]}, compact; absent optional values have no key.
    QByteArray encode() const;
    // An entry that does not decode is left out (and logged). Throws DecodingError when the
    // bytes are not an object with an "entries" array.
    static TransferLedger decode(const QByteArray& bytes);
    // The container's file; empty when there is none or it cannot be read, and when it does not
    // decode, in which case it is set aside first.
    static TransferLedger load();

    // Put `entry` in the file in place of the entry of its id, or after the others.
    static void record(const Entry& entry);
    // Takes the entry of that id off the file.
    static void remove(const QString& id);
};

}  // namespace zephrilon
