#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "Shared/Rclone/Provider.h"

// How the forms that create or edit a drive show a backend's options: which are shown at once
// (primary), which wait behind "More options" (secondary), and the control each one gets. Pure
// functions over the provider catalogue.
namespace zephrilon::OptionPresentation {

// The name of the option by which some backends (s3, koofr) choose among the services they
// speak to; other options may belong to some of its values only.
inline const QString providerOption = QStringLiteral("provider");

// Backend type name to the options that backend shows first, most important first.
const QHash<QString, QStringList>& curated();

// The input control of one option.
struct FieldKind {
    enum class Case {
        picker,  // a pop-up of `examples` (1 to 12) with a "Not set" entry
        text,    // a text field, with a menu of `examples` (13 or more) when there are any
        secure,  // a masked text field
        toggle,  // a switch that stores "true" or "false"
    };

    Case kind = Case::text;
    QList<Provider::Example> examples;

    bool operator==(const FieldKind&) const = default;
};

// The options a form offers when the backend's "provider" option is `providerValue`: the
// essential ones whose rule takes that value, and of options sharing a name only the first (the
// catalogue repeats an option once per group of services, each with its own examples).
QList<Provider::Option> formOptions(const Provider& provider, const QString& providerValue = {});
// The form's options shown at once, in display order: the backend's curated ones in the table's
// order, else the required and password ones, else the first four.
QList<Provider::Option> primary(const Provider& provider, const QString& providerValue = {});
// The form's other options, in catalogue order.
QList<Provider::Option> secondary(const Provider& provider, const QString& providerValue = {});
// The control for one option; a secret is always masked.
FieldKind fieldKind(const Provider::Option& option);
// Whether the option holds a secret. rclone marks only some as passwords: a text option also
// counts when its name's last word is secret, password, pass, key, token, credentials, pem or
// authorization, or when it is "sas_url" or "sse_customer_key_base64".
bool isSecret(const Provider::Option& option);

}  // namespace zephrilon::OptionPresentation
