/*
 * Presents a provider's form options as rows of a list model, each with its field kind and whether
 * it is secondary, and serves values, choices and labels to the view through roles. setProvider
 * rebuilds everything under a reset; setValue, choose and setChecked edit values afterwards, and a
 * change to the provider option reshapes the rows in place through derive, with removals, moves
 * and inserts instead of a reset. Two proxy models over this model split the rows by the secondary
 * role into primary and secondary lists. Values live in a map keyed by option name, apart from the
 * rows, so a value outlives its row being dropped and comes back with it.
 */
#include "App/Accounts/OptionFieldsModel.h"

#include <algorithm>

namespace zephrilon {

namespace {

using OptionPresentation::FieldKind;

// The most suggestions a text field's menu lists; its help counts them all.
constexpr qsizetype menuLength = 60;

// The text a toggle stores when on; CheckedRole and SwitchTextRole compare against it exactly, so
// any other text, such as "True", reads as off.
const QString trueText = QStringLiteral("true");

// The kind as the view's KindRole string; the return after the switch covers a value outside the
// enum.
QString kindName(FieldKind::Case kind) {
    switch (kind) {
        case FieldKind::Case::picker:
            return QStringLiteral("picker");
        case FieldKind::Case::text:
            return QStringLiteral("text");
        case FieldKind::Case::secure:
            return QStringLiteral("secure");
        case FieldKind::Case::toggle:
            return QStringLiteral("toggle");
    }
    return QString();
}

}  // namespace

OptionFieldsModel::OptionFieldsModel(QObject* parent)
    : QAbstractListModel(parent),
      primaryFields_(new QSortFilterProxyModel(this)),
      secondaryFields_(new QSortFilterProxyModel(this)) {
    for (QSortFilterProxyModel* part : {primaryFields_, secondaryFields_}) {
        part->setSourceModel(this);
        part->setFilterRole(SecondaryRole);
    }
    // A row's secondary flag reads "true" or "false".
    primaryFields_->setFilterFixedString(QStringLiteral("false"));
    secondaryFields_->setFilterFixedString(QStringLiteral("true"));
}

// Primary options come first, then secondary ones, so every secondary row follows every primary
// one in both setProvider and derive.
QList<OptionFieldsModel::Row> OptionFieldsModel::rowsFor(const QString& providerValue) const {
    QList<Row> rows;
    for (const Provider::Option& option : OptionPresentation::primary(provider_, providerValue)) {
        rows.append({option, OptionPresentation::fieldKind(option), false});
    }
    for (const Provider::Option& option : OptionPresentation::secondary(provider_, providerValue)) {
        rows.append({option, OptionPresentation::fieldKind(option), true});
    }
    return rows;
}

// Unlike derive, this keeps no rows: the whole model resets, and rowsDerived and valuesChanged
// follow only after endResetModel.
void OptionFieldsModel::setProvider(const Provider& provider, Values values) {
    beginResetModel();
    provider_ = provider;
    values_ = std::move(values);
    rows_ = rowsFor(values_.value(OptionPresentation::providerOption));
    endResetModel();
    emit rowsDerived();
    emit valuesChanged();
}

// The stored secrets go before the reset, so no placeholder carries over into the empty model.
void OptionFieldsModel::clear() {
    storedSecrets_.clear();
    setProvider({}, {});
}

// Only the placeholder depends on stored secrets, so one role is signalled for every row; with no
// rows, index(0) would not be valid, so nothing is signalled.
void OptionFieldsModel::setStoredSecrets(const QSet<QString>& names) {
    storedSecrets_ = names;
    if (!rows_.isEmpty()) {
        emit dataChanged(index(0), index(int(rows_.size()) - 1), {PlaceholderRole});
    }
}

// Keeps non-empty values of options shown now; values left from options a provider change dropped
// stay in values_ but are not returned.
OptionFieldsModel::Values OptionFieldsModel::filledValues() const {
    Values filled;
    for (const Row& row : rows_) {
        const QString value = values_.value(row.option.name);
        if (!value.isEmpty()) {
            filled.insert(row.option.name, value);
        }
    }
    return filled;
}

// Missing means blank after trimming with no non-empty default: value "  " with no default is
// missing, value "" with default "us" is not. Titles come in row order.
QStringList OptionFieldsModel::missingRequired() const {
    QStringList missing;
    for (const Row& row : rows_) {
        if (row.option.required && values_.value(row.option.name).trimmed().isEmpty() &&
            row.option.defaultString.value_or(QString()).isEmpty()) {
            missing.append(row.option.title());
        }
    }
    return missing;
}

OptionFieldsModel::Values OptionFieldsModel::presets(const Provider& provider) {
    // The options offered depend on the "provider" value, which may have a default itself.
    QString providerValue;
    // Only the first option with the provider option's name counts; without one the provider value
    // stays empty.
    for (const Provider::Option& option : provider.essentialOptions()) {
        if (option.name == OptionPresentation::providerOption) {
            providerValue = option.defaultString.value_or(QString());
            break;
        }
    }
    Values presets;
    for (const Provider::Option& option :
         OptionPresentation::formOptions(provider, providerValue)) {
        if (option.defaultString && !option.defaultString->isEmpty()) {
            presets.insert(option.name, *option.defaultString);
        }
    }
    return presets;
}

QList<Provider::Option> OptionFieldsModel::options() const {
    QList<Provider::Option> options;
    for (const Row& row : rows_) {
        options.append(row.option);
    }
    return options;
}

// Since rowsFor puts primary rows first and derive keeps that order, this count is also the index
// of the first secondary row.
int OptionFieldsModel::primaryCount() const {
    return int(
        std::count_if(rows_.cbegin(), rows_.cend(), [](const Row& row) { return !row.secondary; }));
}

void OptionFieldsModel::setExpanded(bool expanded) {
    if (expanded_ != expanded) {
        expanded_ = expanded;
        emit expandedChanged();
    }
}

QString OptionFieldsModel::moreOptionsTitle() const {
    return expanded_ ? QStringLiteral("Fewer options") : QStringLiteral("More options");
}

// A write equal to the stored value emits nothing; an absent name with an empty value still counts
// as a change and is stored.
void OptionFieldsModel::setValue(const QString& name, const QString& value) {
    const auto existing = values_.constFind(name);
    if (existing != values_.cend() && *existing == value) {
        return;
    }
    values_.insert(name, value);
    // Derives first, so the row looked up next is already at its new place, or gone.
    if (name == OptionPresentation::providerOption) {
        derive();
    }
    // A value for an option with no row is still stored; only no row is signalled.
    const qsizetype row = rowOf(name);
    if (row >= 0) {
        emit dataChanged(index(int(row)), index(int(row)));
    }
    emit valuesChanged();
}

// index follows the menus of data(): for a picker 0 is "Not set" and k picks examples[k-1], so 3
// examples accept 0 to 3; for a text field it indexes the menu directly, so 100 examples accept 0
// to 59. Other kinds and indexes out of range are ignored.
void OptionFieldsModel::choose(const QString& name, int index) {
    const qsizetype row = rowOf(name);
    if (row < 0 || index < 0) {
        return;
    }
    const FieldKind& kind = rows_[row].kind;
    if (kind.kind == FieldKind::Case::picker && index <= kind.examples.size()) {
        setValue(name, index == 0 ? QString() : kind.examples[index - 1].value);
    } else if (kind.kind == FieldKind::Case::text &&
               index < std::min(kind.examples.size(), menuLength)) {
        setValue(name, kind.examples[index].value);
    }
}

void OptionFieldsModel::setChecked(const QString& name, bool on) {
    setValue(name, on ? trueText : QStringLiteral("false"));
}

// Falls back to whichever of value and help is present; both empty give an empty label.
QString OptionFieldsModel::label(const Provider::Example& example) {
    if (example.value.isEmpty()) {
        return example.help;
    }
    if (example.help.isEmpty()) {
        return example.value;
    }
    return example.value + QStringLiteral(" \u2014 ") + example.help;
}

// Turns rows_ into rowsFor of the current provider value so rows of options that stay are kept
// rather than recreated.
void OptionFieldsModel::derive() {
    const QList<Row> target = rowsFor(values_.value(OptionPresentation::providerOption));
    const auto offered = [&target](const QString& name) {
        return std::any_of(target.cbegin(), target.cend(),
                           [&name](const Row& row) { return row.option.name == name; });
    };
    // Removes from the end, so the indices still to visit do not shift.
    for (qsizetype row = rows_.size() - 1; row >= 0; --row) {
        if (!offered(rows_[row].option.name)) {
            beginRemoveRows({}, int(row), int(row));
            rows_.removeAt(row);
            endRemoveRows();
        }
    }
    // Before each step rows_[0..row) already equals target[0..row), so a name that does not match
    // is either further down or new.
    for (qsizetype row = 0; row < target.size(); ++row) {
        const QString& name = target[row].option.name;
        if (row >= rows_.size() || rows_[row].option.name != name) {
            const qsizetype from = rowOf(name);
            // from cannot be below row, whose places hold other names, and -1 means the option is
            // new. E.g. rows a, b, c with target c, a: b is removed, then c moves from 1 to 0.
            if (from > row) {
                beginMoveRows({}, int(from), int(from), {}, int(row));
                rows_.move(from, row);
                endMoveRows();
            } else {
                beginInsertRows({}, int(row), int(row));
                rows_.insert(row, target[row]);
                endInsertRows();
                // The inserted row is target's own, so it needs no comparison.
                continue;
            }
        }
        // A kept option's row can still differ, for instance in kind or secondary flag, which only
        // a data change tells the view.
        if (rows_[row] != target[row]) {
            rows_[row] = target[row];
            emit dataChanged(index(int(row)), index(int(row)));
        }
    }
    // Emitted after every derivation, also when nothing changed.
    emit rowsDerived();
}

// Linear search for the first row with the name; -1 when none has it.
qsizetype OptionFieldsModel::rowOf(const QString& name) const {
    const auto found = std::find_if(rows_.cbegin(), rows_.cend(),
                                    [&name](const Row& row) { return row.option.name == name; });
    return found == rows_.cend() ? -1 : found - rows_.cbegin();
}

// A flat list: a valid parent has no children.
int OptionFieldsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant OptionFieldsModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes of another model or with a parent, so rows_ is only read in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = rows_[index.row()];
    const QString value = values_.value(row.option.name);
    const QList<Provider::Example>& examples = row.kind.examples;
    const bool picker = row.kind.kind == FieldKind::Case::picker;
    const bool menu = row.kind.kind == FieldKind::Case::text && !examples.isEmpty();
    switch (role) {
        case NameRole:
            return row.option.name;
        case TitleRole:
            return row.option.title();
        case KindRole:
            return kindName(row.kind.kind);
        case ValueRole:
            return value;
        case SummaryRole:
            return row.option.summary();
        case SecondaryRole:
            return row.secondary;
        case ChoicesRole: {
            QStringList choices;
            if (picker) {
                choices.append(QStringLiteral("Not set"));
                for (const Provider::Example& example : examples) {
                    choices.append(label(example));
                }
            }
            return choices;
        }
        case ChoiceIndexRole:
        case ChoiceTextRole: {
            // chosen is 0 for an empty value, k+1 for the first example k equal to it, and -1 for
            // none; value "eu" among examples us, eu gives 2.
            qsizetype chosen = value.isEmpty() ? 0 : -1;
            for (qsizetype at = 0; chosen < 0 && at < examples.size(); ++at) {
                if (examples[at].value == value) {
                    chosen = at + 1;
                }
            }
            if (role == ChoiceIndexRole) {
                // Only pickers report an index; text fields get -1 even when a value matches.
                return picker ? int(chosen) : -1;
            }
            if (!picker) {
                return QString();
            }
            // A picker value outside its examples shows as the value itself.
            if (chosen < 0) {
                return value;
            }
            return chosen == 0 ? QStringLiteral("Not set") : label(examples[chosen - 1]);
        }
        case MenuRole: {
            QStringList entries;
            if (menu) {
                for (qsizetype at = 0; at < std::min(examples.size(), menuLength); ++at) {
                    entries.append(label(examples[at]));
                }
            }
            return entries;
        }
        // The menu lists at most menuLength labels but the help counts every example: 100 examples
        // give 60 entries and "Choose from 100 known values".
        case MenuHelpRole:
            return menu ? QStringLiteral("Choose from %1 known values").arg(examples.size())
                        : QString();
        case CheckedRole:
            return value == trueText;
        case SwitchTextRole:
            return value == trueText ? QStringLiteral("On") : QStringLiteral("Off");
        // Only secure fields named in setStoredSecrets get it, and the text is fixed: the saved
        // secret itself is never in it.
        case PlaceholderRole:
            return row.kind.kind == FieldKind::Case::secure &&
                           storedSecrets_.contains(row.option.name)
                       ? QStringLiteral("Saved \u2014 type a new one to replace it")
                       : QString();
        default:
            return {};
    }
}

QHash<int, QByteArray> OptionFieldsModel::roleNames() const {
    return {
        {NameRole, "name"},
        {TitleRole, "title"},
        {KindRole, "kind"},
        {ValueRole, "value"},
        {SummaryRole, "summary"},
        {SecondaryRole, "secondary"},
        {ChoicesRole, "choices"},
        {ChoiceIndexRole, "choiceIndex"},
        {ChoiceTextRole, "choiceText"},
        {MenuRole, "menu"},
        {MenuHelpRole, "menuHelp"},
        {CheckedRole, "checked"},
        {SwitchTextRole, "switchText"},
        {PlaceholderRole, "placeholder"},
    };
}

}  // namespace zephrilon
