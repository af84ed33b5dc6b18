/*
 * Decides how a drive form shows a backend's options. formOptions narrows the backend's essential
 * options to those whose rule accepts the current "provider" value, keeping only the first option
 * of each name. primary and secondary both start from that same list, so secondary is exactly what
 * primary leaves out, in catalogue order. primary chooses the curated names first, then required
 * or password options, then the first four. fieldKind and isSecret choose each option's control,
 * and the secret check runs before the type or examples are considered.
 */
#include "App/Accounts/OptionPresentation.h"

#include <QSet>
#include <algorithm>

#include "Shared/Rclone/FeaturedBackend.h"

namespace zephrilon::OptionPresentation {

namespace {

// The most entries a pop-up takes; an option with more gets a text field with a menu.
constexpr qsizetype largestPicker = 12;
// How many options a backend without curated, required or password options shows at once.
constexpr qsizetype fallbackCount = 4;

}  // namespace

// Built once, on the first call, as a function-local static, so every caller reads the same table.
// A backend type missing from it gives an empty list through value() in primary. Within each list,
// the order is the order in which the fields are displayed.
const QHash<QString, QStringList>& curated() {
    static const QHash<QString, QStringList> table{
        {QStringLiteral("s3"),
         {QStringLiteral("provider"), QStringLiteral("access_key_id"),
          QStringLiteral("secret_access_key"), QStringLiteral("region"),
          QStringLiteral("endpoint")}},
        {QStringLiteral("b2"), {QStringLiteral("account"), QStringLiteral("key")}},
        {QStringLiteral("sftp"),
         {QStringLiteral("host"), QStringLiteral("user"), QStringLiteral("port"),
          QStringLiteral("pass"), QStringLiteral("key_file")}},
        {QStringLiteral("webdav"),
         {QStringLiteral("url"), QStringLiteral("vendor"), QStringLiteral("user"),
          QStringLiteral("pass")}},
        {QStringLiteral("googlecloudstorage"),
         {QStringLiteral("project_number"), QStringLiteral("service_account_file"),
          QStringLiteral("bucket_policy_only")}},
        {QStringLiteral("azureblob"),
         {QStringLiteral("account"), QStringLiteral("key"), QStringLiteral("sas_url")}},
        {QStringLiteral("dropbox"), {QStringLiteral("client_id"), QStringLiteral("client_secret")}},
        {QStringLiteral("onedrive"),
         {QStringLiteral("client_id"), QStringLiteral("client_secret"),
          QStringLiteral("drive_type")}},
        {QStringLiteral("pcloud"), {QStringLiteral("username"), QStringLiteral("password")}},
        {QStringLiteral("box"), {QStringLiteral("client_id"), QStringLiteral("client_secret")}},
        {QStringLiteral("mega"), {QStringLiteral("user"), QStringLiteral("pass")}},
    };
    return table;
}

// The result keeps catalogue order. The set records the names already taken, so when a name
// repeats once per group of services, only the first entry that applies to providerValue survives.
// A later duplicate that also applies is dropped, even though its examples differ.
QList<Provider::Option> formOptions(const Provider& provider, const QString& providerValue) {
    QList<Provider::Option> options;
    QSet<QString> names;
    for (const Provider::Option& option : provider.essentialOptions()) {
        if (option.appliesTo(providerValue) && !names.contains(option.name)) {
            names.insert(option.name);
            options.append(option);
        }
    }
    return options;
}

QList<Provider::Option> primary(const Provider& provider, const QString& providerValue) {
    const QList<Provider::Option> options = formOptions(provider, providerValue);

    // The backend name goes through canonicalName before the lookup. For an unknown name the row
    // is empty, so position stays empty and the first pass chooses nothing.
    const QStringList row = curated().value(FeaturedBackend::canonicalName(provider.name));
    QHash<QString, qsizetype> position;
    for (qsizetype index = 0; index < row.size(); ++index) {
        position.insert(row[index], index);
    }
    QList<Provider::Option> chosen;
    // copy_if keeps catalogue order, and stable_sort then reorders by table position. For example,
    // s3 options offered in the order region, provider, endpoint sort to provider (0), region (3),
    // endpoint (4). Curated names the catalogue does not offer for this value just leave gaps.
    std::copy_if(options.cbegin(), options.cend(), std::back_inserter(chosen),
                 [&](const Provider::Option& option) { return position.contains(option.name); });
    if (!chosen.isEmpty()) {
        std::stable_sort(chosen.begin(), chosen.end(), [&](const auto& left, const auto& right) {
            return position.value(left.name) < position.value(right.name);
        });
        return chosen;
    }

    // This is reached only when no curated name was offered, so chosen is still empty here. The
    // second pass keeps catalogue order.
    std::copy_if(
        options.cbegin(), options.cend(), std::back_inserter(chosen),
        [](const Provider::Option& option) { return option.required || option.isPassword; });
    if (!chosen.isEmpty()) {
        return chosen;
    }
    // With no curated, required or password option, the result is the first fallbackCount (4)
    // options in catalogue order. std::min keeps first() in range: a backend with two options
    // shows both, and one with none shows none.
    return options.first(std::min(options.size(), fallbackCount));
}

// This recomputes primary and formOptions for the same providerValue, so the two lists never
// overlap and together cover every form option.
QList<Provider::Option> secondary(const Provider& provider, const QString& providerValue) {
    QSet<QString> shown;
    for (const Provider::Option& option : primary(provider, providerValue)) {
        shown.insert(option.name);
    }
    QList<Provider::Option> rest;
    for (const Provider::Option& option : formOptions(provider, providerValue)) {
        if (!shown.contains(option.name)) {
            rest.append(option);
        }
    }
    return rest;
}

// The checks run in order. A secret comes first, so a password option with examples still gets a
// masked field. Next, a bool becomes a switch. Then 1 to largestPicker (12) examples give a
// picker, while 0 or 13 and more give a text field that carries any examples for its menu. For
// example, 5 examples give a picker and 20 give a text field with a menu.
FieldKind fieldKind(const Provider::Option& option) {
    if (isSecret(option)) {
        return {FieldKind::Case::secure, {}};
    }
    if (option.type == QLatin1String("bool")) {
        return {FieldKind::Case::toggle, {}};
    }
    // An absent examples list is treated as empty, which leads to a plain text field.
    const QList<Provider::Example> examples = option.examples.value_or(QList<Provider::Example>());
    if (!examples.isEmpty() && examples.size() <= largestPicker) {
        return {FieldKind::Case::picker, examples};
    }
    return {FieldKind::Case::text, examples};
}

bool isSecret(const Provider::Option& option) {
    if (option.isPassword || option.sensitive) {
        return true;
    }
    // The rclone flags are checked first. An unflagged bool is never secret, so a switch whose
    // name ends in a secret word stays a toggle.
    if (option.type == QLatin1String("bool")) {
        return false;
    }
    static const QSet<QString> names{QStringLiteral("sas_url"),
                                     QStringLiteral("sse_customer_key_base64")};
    static const QSet<QString> lastWords{
        QStringLiteral("secret"), QStringLiteral("password"),      QStringLiteral("pass"),
        QStringLiteral("key"),    QStringLiteral("token"),         QStringLiteral("credentials"),
        QStringLiteral("pem"),    QStringLiteral("authorization"),
    };
    // section(u'_', -1) takes the text after the last underscore, or the whole name when it has
    // none. For example, secret_access_key ends in key and is secret, key_file ends in file and is
    // not, and pass matches whole. Both set lookups are case-sensitive.
    return names.contains(option.name) || lastWords.contains(option.name.section(u'_', -1));
}

}  // namespace zephrilon::OptionPresentation
