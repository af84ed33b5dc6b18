#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

#include "App/Accounts/OptionPresentation.h"
#include "Shared/Rclone/Provider.h"

namespace zephrilon {

// The option fields of a drive form: one row per option the form offers, the primary ones
// first, then the secondary ones (shown while `expanded`), each with the texts and state of its
// control. The model owns the values, option name to text ("" is not set; a switch holds "true"
// or "false"). When the "provider" value changes, the rows are derived again for it; values of
// options no longer offered are kept but not sent.
class OptionFieldsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the view-model of a drive form")
    // The rows shown at once, and those behind "More options", as models of their own.
    Q_PROPERTY(QAbstractItemModel* primaryFields READ primaryFields CONSTANT)
    Q_PROPERTY(QAbstractItemModel* secondaryFields READ secondaryFields CONSTANT)
    Q_PROPERTY(int primaryCount READ primaryCount NOTIFY rowsDerived)
    Q_PROPERTY(int secondaryCount READ secondaryCount NOTIFY rowsDerived)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    // The disclosure row's label: "More options", or "Fewer options" while expanded.
    Q_PROPERTY(QString moreOptionsTitle READ moreOptionsTitle NOTIFY expandedChanged)
public:
    using Values = QMap<QString, QString>;

    enum Role {
        NameRole = Qt::UserRole + 1,
        TitleRole,        // the option's title
        KindRole,         // "picker", "text", "secure" or "toggle"
        ValueRole,        // the text held for the option
        SummaryRole,      // the first line of its help; "" shows no summary
        SecondaryRole,    // shown only under "More options"
        ChoicesRole,      // a picker's entries: "Not set", then the examples
        ChoiceIndexRole,  // the entry the value selects; -1 for a value that is no example
        ChoiceTextRole,   // what the picker shows: its entry, or the value itself
        MenuRole,         // a text field's menu: the first 60 suggestions
        MenuHelpRole,     // "Choose from <all suggestions> known values"; "" without a menu
        CheckedRole,      // a switch is on: the value is exactly "true"
        SwitchTextRole,   // "On" or "Off"
        PlaceholderRole,  // what an empty text field shows; "" for nothing
    };

    explicit OptionFieldsModel(QObject* parent = nullptr);

    // Offers the options of `provider` with these values; `expanded` stays as it is.
    void setProvider(const Provider& provider, Values values);
    // Drops the rows and values.
    void clear();
    // The secret options that already hold a value where the drive is kept (its value is not
    // in the form): their empty fields say so. Kept until the next clear().
    void setStoredSecrets(const QSet<QString>& names);
    const Provider& provider() const { return provider_; }
    const Values& values() const { return values_; }
    // The values a form sends: those of the options offered that are not empty.
    Values filledValues() const;
    // The titles of the required options offered that hold nothing but spaces and have no
    // default for rclone to take, in the order of the rows: a remote without them cannot work.
    QStringList missingRequired() const;
    // The values a form starts from for `provider`: the non-empty defaults of the options
    // it offers.
    static Values presets(const Provider& provider);

    // The options offered, primary ones first.
    QList<Provider::Option> options() const;
    QAbstractItemModel* primaryFields() const { return primaryFields_; }
    QAbstractItemModel* secondaryFields() const { return secondaryFields_; }
    int primaryCount() const;
    int secondaryCount() const { return int(rows_.size()) - primaryCount(); }
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QString moreOptionsTitle() const;

    // Keeps `value` for the option, an empty one too.
    Q_INVOKABLE void setValue(const QString& name, const QString& value);
    // A picker's entry (0 is "Not set") or a menu's suggestion, by its position.
    Q_INVOKABLE void choose(const QString& name, int index);
    // Switches a switch on ("true") or off ("false").
    Q_INVOKABLE void setChecked(const QString& name, bool on);

    // What stands for an example in a picker or a menu: its value, " — " and its help; only one
    // of them when the other is empty.
    static QString label(const Provider::Example& example);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void rowsDerived();
    void expandedChanged();
    // A value changed, by any of the calls above.
    void valuesChanged();

private:
    struct Row {
        Provider::Option option;
        OptionPresentation::FieldKind kind;
        bool secondary = false;

        bool operator==(const Row&) const = default;
    };

    // The rows of the options offered for this "provider" value.
    QList<Row> rowsFor(const QString& providerValue) const;
    // The rows for the current "provider" value, reached from the current ones by removing,
    // moving and inserting rows, so the fields that stay keep their controls (and focus).
    void derive();
    qsizetype rowOf(const QString& name) const;

    Provider provider_;
    Values values_;
    QList<Row> rows_;
    QSortFilterProxyModel* primaryFields_;
    QSortFilterProxyModel* secondaryFields_;
    bool expanded_ = false;
    QSet<QString> storedSecrets_;
};

}  // namespace zephrilon
