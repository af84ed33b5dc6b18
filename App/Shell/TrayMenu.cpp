/*
 * Builds the tray icon's context menu from the view model's current state, rebuilding every item
 * on each call to rebuild(). The summary comes first as a disabled item, then an optional wrapped
 * notice, then one item per drive row, then one item per quick action, with separators between the
 * groups. Each drive and action item captures its identifier by value, so a later rebuild cannot
 * change what an existing item's click reports to the view model.
 */
#include "App/Shell/TrayMenu.h"

#include <QFontMetrics>
#include <QLabel>
#include <QWidgetAction>

#include "App/Design/Theme.h"
#include "App/Shell/MenuBarViewModel.h"
#include "Platform/Desktop/Symbol.h"

namespace zephrilon {

namespace {

// A menu item shows its text as it is, but takes "&" for the mnemonic mark.
QString literal(const QString& text) {
    // Doubling each "&" makes the menu show it as itself rather than as a mnemonic: "R&D" becomes
    // "R&&D", which shows as "R&D".
    QString escaped = text;
    return escaped.replace(u'&', QStringLiteral("&&"));
}

}  // namespace

TrayMenu::TrayMenu(MenuBarViewModel& viewModel, QWidget* parent)
    : QMenu(parent), viewModel_(viewModel) {}

void TrayMenu::rebuild() {
    // clear() drops the previous items and their connections, so calling rebuild repeatedly does
    // not pile up duplicate entries.
    clear();
    QAction* summary = addAction(literal(viewModel_.summary()));
    summary->setObjectName(QStringLiteral("summary"));
    summary->setEnabled(false);
    if (const QString notice = viewModel_.notice(); !notice.isEmpty()) {
        // Too long for one line of a menu: wrapped in a label as wide as the menu allows.
        auto* label = new QLabel(notice, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFixedWidth(300);
        label->setContentsMargins(12, 4, 12, 4);
        auto* item = new QWidgetAction(this);
        item->setDefaultWidget(label);
        item->setObjectName(QStringLiteral("notice"));
        item->setEnabled(false);
        addAction(item);
    }
    addSeparator();

    const QVariantList rows = viewModel_.rows();
    // With no rows, a disabled placeholder stands in, and the loop below adds nothing.
    if (rows.isEmpty()) {
        addAction(literal(viewModel_.emptyText()))->setEnabled(false);
    }
    const QFontMetrics metrics(font());
    for (const QVariant& value : rows) {
        const QVariantMap row = value.toMap();
        // A status goes in the item's second column, cut short to keep the menu narrow.
        QString text = literal(row.value(QStringLiteral("name")).toString());
        const QString status = row.value(QStringLiteral("status")).toString();
        if (!status.isEmpty()) {
            // The status is elided to 220 pixels before it is escaped, so the width is measured on
            // the text the user sees. The tab puts the status in the menu's second column.
            text += u'\t' + literal(metrics.elidedText(status, Qt::ElideRight, 220));
        }
        QAction* item = addAction(Symbol::icon(row.value(QStringLiteral("symbol")).toString(),
                                               row.value(QStringLiteral("tint")).value<QColor>()),
                                  text);
        const QString identifier = row.value(QStringLiteral("domainIdentifier")).toString();
        item->setObjectName(QStringLiteral("drive"));
        connect(item, &QAction::triggered, this,
                [this, identifier] { viewModel_.reveal(identifier); });
    }
    addSeparator();

    for (const QVariant& value : viewModel_.actions()) {
        const QVariantMap action = value.toMap();
        const QString id = action.value(QStringLiteral("id")).toString();
        // Action icons always take the theme's primary color, while drive icons take each row's
        // own tint.
        QAction* item = addAction(
            Symbol::icon(action.value(QStringLiteral("symbol")).toString(), Theme::primary()),
            literal(action.value(QStringLiteral("title")).toString()));
        item->setObjectName(id);
        connect(item, &QAction::triggered, this, [this, id] { viewModel_.trigger(id); });
    }
}

}  // namespace zephrilon
