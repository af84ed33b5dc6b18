#pragma once

#include <QObject>
#include <QString>
#include <utility>

namespace zephrilon {

// A drive's state as the user sees it: a word for the usual states, the reason for the states
// that need one. Two values are equal when their cases are, and for `attention` and `offline`
// their messages too.
class Health {
    Q_GADGET
    Q_PROPERTY(QString text READ text CONSTANT)
public:
    enum class Case {
        ready,          // registered, switched on, and the service runs
        syncing,        // shown as updating
        checking,       // its listing is being checked: neither healthy nor in trouble yet
        notRegistered,  // the file manager shows no drive for it
        attention,      // the user must act; the message says why
        offline,        // the service is not running; the message says so
    };

    Health() = default;
    static Health ready() { return {}; }
    static Health syncing() { return Health(Case::syncing, {}); }
    static Health checking() { return Health(Case::checking, {}); }
    static Health notRegistered() { return Health(Case::notRegistered, {}); }
    static Health attention(QString message) { return Health(Case::attention, std::move(message)); }
    static Health offline(QString message) { return Health(Case::offline, std::move(message)); }

    Case kind() const { return kind_; }
    // Empty for the cases without a message.
    const QString& message() const { return message_; }
    // What the drive tiles, the tray and the status pill show for it.
    QString text() const;

    bool operator==(const Health&) const = default;

private:
    Health(Case kind, QString message) : kind_(kind), message_(std::move(message)) {}

    Case kind_ = Case::ready;
    QString message_;
};

}  // namespace zephrilon
