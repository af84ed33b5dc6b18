/*
 * Converts rclone's provider catalogue entries between JSON objects and the Provider, Option and
 * Example structs, and derives labels and filters from options for a settings form. Decoding is
 * lenient for everything an option carries but its name: stringOr and booleanOrFalse give each
 * missing or mistyped key its default, and examplesIn turns any malformed example list into an
 * absent one. The names and the provider's description and option list are read through JsonRead
 * and fail with DecodingError. toJson writes the same keys back and leaves out the absent optional
 * ones.
 */
#include "Shared/Rclone/Provider.h"

#include <QJsonArray>

#include "Platform/Core/JsonRead.h"

namespace zephrilon {

namespace {

// Any value that is not a string yields the fallback, even null or a number, which is never
// converted to text.
QString stringOr(const QJsonObject& object, const QString& key, const QString& fallback) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

// A missing key, a non-boolean value and false all give false, so a string such as "true" does not
// count.
bool booleanOrFalse(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

// One bad item drops the whole list: a non-object item or one without a "Value" or "Help" string
// gives nullopt. A non-array value also gives nullopt, while an empty array gives an empty list.
std::optional<QList<Provider::Example>> examplesIn(const QJsonValue& value) {
    if (!value.isArray()) {
        return std::nullopt;
    }
    QList<Provider::Example> examples;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject()) {
            return std::nullopt;
        }
        try {
            examples.append(Provider::Example::fromJson(item.toObject()));
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }
    return examples;
}

}  // namespace

Provider::Example Provider::Example::fromJson(const QJsonObject& object) {
    return Example{JsonRead::string(object, QStringLiteral("Value")),
                   JsonRead::string(object, QStringLiteral("Help"))};
}

QJsonObject Provider::Example::toJson() const {
    return QJsonObject{{QStringLiteral("Value"), value}, {QStringLiteral("Help"), help}};
}

Provider::Option Provider::Option::fromJson(const QJsonObject& object) {
    Option option;
    option.name = JsonRead::string(object, QStringLiteral("Name"));
    option.help = stringOr(object, QStringLiteral("Help"), QString());
    // The fallback matches the struct's own default, so a missing and a mistyped "Type" both read
    // as "string".
    option.type = stringOr(object, QStringLiteral("Type"), QStringLiteral("string"));
    option.required = booleanOrFalse(object, QStringLiteral("Required"));
    option.advanced = booleanOrFalse(object, QStringLiteral("Advanced"));
    option.isPassword = booleanOrFalse(object, QStringLiteral("IsPassword"));
    option.sensitive = booleanOrFalse(object, QStringLiteral("Sensitive"));
    // Only a string sets defaultString, so an empty default ("") stays apart from having no
    // default at all.
    const QJsonValue defaultString = object.value(QStringLiteral("DefaultStr"));
    if (defaultString.isString()) {
        option.defaultString = defaultString.toString();
    }
    option.examples = examplesIn(object.value(QStringLiteral("Examples")));
    // The raw number is kept, and essentialOptions treats any nonzero value as hidden.
    option.hideRaw = JsonRead::integerValue(object.value(QStringLiteral("Hide")));
    option.provider = stringOr(object, QStringLiteral("Provider"), QString());
    return option;
}

QJsonObject Provider::Option::toJson() const {
    QJsonObject object{
        {QStringLiteral("Name"), name},          {QStringLiteral("Help"), help},
        {QStringLiteral("Type"), type},          {QStringLiteral("Required"), required},
        {QStringLiteral("Advanced"), advanced},  {QStringLiteral("IsPassword"), isPassword},
        {QStringLiteral("Sensitive"), sensitive}};
    // Help and type are always written even at their defaults, but DefaultStr, Examples and Hide
    // only when present, and Provider only when non-empty.
    if (defaultString) {
        object.insert(QStringLiteral("DefaultStr"), *defaultString);
    }
    if (examples) {
        QJsonArray array;
        for (const Example& example : *examples) {
            array.append(example.toJson());
        }
        object.insert(QStringLiteral("Examples"), array);
    }
    if (hideRaw) {
        object.insert(QStringLiteral("Hide"), *hideRaw);
    }
    if (!provider.isEmpty()) {
        object.insert(QStringLiteral("Provider"), provider);
    }
    return object;
}

// Empty parts are skipped and only each part's first character is changed: "sse_kms_key_id" gives
// "Sse Kms Key Id", and "__x" gives "X".
QString Provider::Option::title() const {
    QStringList words;
    for (const QString& part : name.split(u'_', Qt::SkipEmptyParts)) {
        // The first character is a whole code point (a surrogate pair outside the BMP); its
        // upper-case form may be longer than one character (ß gives SS).
        const qsizetype firstLength = part.at(0).isHighSurrogate() && part.size() > 1 ? 2 : 1;
        words.append(part.left(firstLength).toUpper() + part.mid(firstLength));
    }
    return words.join(u' ');
}

QString Provider::Option::summary() const {
    // "\n\nFirst\nSecond" gives "First". A help made only of line breaks splits into nothing and
    // is returned as it is, and an empty help gives "".
    const QStringList lines = help.split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? help : lines.first();
}

// With the rule "!AWS,Ceph", excludes is true and listed is ["AWS","Ceph"]: "Minio" is not listed,
// so false != true gives true, while "AWS" gives false. Items are compared exactly, without
// trimming spaces.
bool Provider::Option::appliesTo(const QString& value) const {
    if (provider.isEmpty()) {
        return true;
    }
    const bool excludes = provider.startsWith(u'!');
    const QStringList listed = provider.mid(excludes ? 1 : 0).split(u',');
    if (value.isEmpty()) {
        return excludes;
    }
    return listed.contains(value) != excludes;
}

Provider Provider::fromJson(const QJsonObject& object) {
    Provider provider;
    provider.name = JsonRead::string(object, QStringLiteral("Name"));
    provider.description = JsonRead::string(object, QStringLiteral("Description"));
    provider.prefix = stringOr(object, QStringLiteral("Prefix"), QString());
    // Unlike a malformed example, one non-object option fails the whole provider, and an option
    // without a name fails it too through Option::fromJson.
    for (const QJsonValue& item : JsonRead::array(object, QStringLiteral("Options"))) {
        if (!item.isObject()) {
            throw DecodingError(
                QStringLiteral("an option of \"%1\" is not an object").arg(provider.name));
        }
        provider.options.append(Option::fromJson(item.toObject()));
    }
    return provider;
}

QJsonObject Provider::toJson() const {
    QJsonArray array;
    for (const Option& option : options) {
        array.append(option.toJson());
    }
    QJsonObject object{{QStringLiteral("Name"), name},
                       {QStringLiteral("Description"), description},
                       {QStringLiteral("Options"), array}};
    if (!prefix.isEmpty()) {
        object.insert(QStringLiteral("Prefix"), prefix);
    }
    return object;
}

QList<Provider::Option> Provider::essentialOptions() const {
    QList<Option> essential;
    for (const Option& option : options) {
        // An absent "Hide" counts as 0, so only an explicit nonzero value hides an option.
        if (!option.advanced && option.hideRaw.value_or(0) == 0) {
            essential.append(option);
        }
    }
    return essential;
}

}  // namespace zephrilon
