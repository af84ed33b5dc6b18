#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace zephrilon {

// One storage backend of rclone's provider catalogue ("config/providers"), with the options a
// remote of that backend takes. A provider is identified by its name; an option by its name.
struct Provider {
    // One suggested value of an option.
    struct Example {
        QString value;  // "Value"
        QString help;   // "Help"

        bool operator==(const Example&) const = default;

        // Both keys are required: throws DecodingError.
        static Example fromJson(const QJsonObject& object);
        QJsonObject toJson() const;
    };

    struct Option {
        QString name;                             // "Name", required
        QString help;                             // "Help", else ""
        QString type = QStringLiteral("string");  // "Type", else "string"
        bool required = false;                    // "Required"
        bool advanced = false;                    // "Advanced"
        bool isPassword = false;                  // "IsPassword"
        bool sensitive = false;                   // "Sensitive"
        std::optional<QString> defaultString;     // "DefaultStr"
        std::optional<QList<Example>> examples;   // "Examples": absent if any example is malformed
        std::optional<qint64> hideRaw;            // "Hide"
        // "Provider": which values of the backend's own "provider" option the option belongs
        // to. Empty: every one; "A,B": those; "!A,B": all but those.
        QString provider;

        bool operator==(const Option&) const = default;

        // Only "Name" is required (throws DecodingError); every other key that is missing or of
        // the wrong type takes its default on its own.
        static Option fromJson(const QJsonObject& object);
        // Writes the same keys, leaving out the absent optional ones.
        QJsonObject toJson() const;

        // A label made from the name: client_id gives "Client Id".
        QString title() const;
        // The first non-empty line of the help, or the help itself when it has none.
        QString summary() const;
        // Whether the option belongs to a remote whose "provider" option is `value`. No value
        // (the empty string) belongs to the options without a rule and to those of "!" rules.
        bool appliesTo(const QString& value) const;
    };

    QString name;           // "Name": the backend type name, such as s3 or drive
    QString description;    // "Description"
    QList<Option> options;  // "Options"
    QString prefix = {};    // "Prefix": the backend's short name in rclone's flags and variables

    bool operator==(const Provider&) const = default;

    // "Name", "Description" and "Options" are required, and every option must decode: throws
    // DecodingError.
    static Provider fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    // The options a form shows before the advanced ones, in catalogue order: those that are
    // neither advanced nor hidden.
    QList<Option> essentialOptions() const;
};

}  // namespace zephrilon
