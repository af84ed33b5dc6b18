#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "App/Canvas/MoveToDriveViewModel.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"

namespace zephrilon {

// Rows of the bar (the maps of CommandBarViewModel::files() or actions()) as a list model whose
// rows change in place: a new answer rewrites the rows a view already shows instead of making
// them anew. Roles: "symbol", "title", "subtitle", "shareable", "movable".
class CommandBarRows : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Changes only the rows that differ, then adds or removes rows at the end.
    void setRows(const QVariantList& rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QVariantList rows_;
};

// The command bar: one field that searches the catalogued names of every drive and filters the
// commands at once. One row is selected, the first until Up or Down moves the selection over
// the files and then the commands; Return runs it. A file row opens its drive in the file
// manager; its small buttons ask for a public link (after a confirmation) or open the copy or
// move sheet. Every main action ends in closeRequested().
//
// The search runs on a worker thread over its own catalog connection and a copy of the drive
// list, so typing never waits for the catalog; an answer for a text the field no longer holds
// is dropped. Return acts on the answer for the text as submitted, waiting for it when it is
// still being worked out. The search runs again when the drives change and when a transfer
// between drives ends, so a moved file is not listed where it was.
class CommandBarViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The app's model (an AppModel). Setting it starts asking which drives can share links.
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    // One map per hit: "symbol", "title", "subtitle", "shareable", "movable".
    Q_PROPERTY(QVariantList files READ files NOTIFY resultsChanged)
    // One map per command: "symbol", "title".
    Q_PROPERTY(QVariantList actions READ actions NOTIFY resultsChanged)
    // The same rows as list models for the views, updated as they change.
    Q_PROPERTY(QAbstractItemModel* fileRows READ fileRows CONSTANT)
    Q_PROPERTY(QAbstractItemModel* actionRows READ actionRows CONSTANT)
    Q_PROPERTY(QString filesLabel READ filesLabel CONSTANT)
    Q_PROPERTY(QString actionsLabel READ actionsLabel NOTIFY resultsChanged)
    // The selected row: an index into the files, then the commands after them; -1 while there
    // are no rows.
    Q_PROPERTY(int selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(QString moveHelp READ moveHelp CONSTANT)
    Q_PROPERTY(QString shareHelp READ shareHelp CONSTANT)
    // The link confirmation, shown while a hit awaits it.
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)
    Q_PROPERTY(QString shareTitle READ shareTitle CONSTANT)
    Q_PROPERTY(QString shareMessage READ shareMessage NOTIFY sharingChanged)
    Q_PROPERTY(QString shareConfirmTitle READ shareConfirmTitle CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    // The copy or move sheet shows while `moving`; `moveSheet` is the last one made (null before
    // the first), kept until the next, so that a closing sheet never sees it go.
    Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)
    Q_PROPERTY(zephrilon::MoveToDriveViewModel* moveSheet READ moveSheet NOTIFY moveSheetChanged)
public:
    // One command: its title (also its identity), its symbol and what it does.
    struct Action {
        QString title;
        QString symbol;
        std::function<void()> run;
    };

    static constexpr int limitPerDrive = 6;
    static constexpr int maximumFiles = 8;

    explicit CommandBarViewModel(QObject* parent = nullptr);
    ~CommandBarViewModel() override;

    QObject* model() const;
    void setModel(QObject* model);
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    QString placeholder() const { return QStringLiteral("Search every drive, or type a command"); }

    // The hits for the field's text as last answered (none under two characters).
    const QList<AppModel::SearchHit>& hits() const { return hits_; }
    QVariantList files() const;
    QList<Action> commands() const;
    QVariantList actions() const;
    CommandBarRows* fileRows() { return &fileRows_; }
    CommandBarRows* actionRows() { return &actionRows_; }
    QString filesLabel() const { return QStringLiteral("Files"); }
    QString actionsLabel() const;
    QString moveHelp() const { return QStringLiteral("Copy or move to another drive"); }
    QString shareHelp() const { return QStringLiteral("Copy a link to this file"); }

    bool sharing() const { return sharing_.has_value(); }
    QString shareTitle() const { return QStringLiteral("Create a link anyone can open?"); }
    QString shareMessage() const;
    QString shareConfirmTitle() const { return QStringLiteral("Create link"); }
    QString cancelTitle() const { return QStringLiteral("Cancel"); }
    bool moving() const { return moving_; }
    MoveToDriveViewModel* moveSheet() const { return moveSheet_; }

    // Whether an answer for the field's text is still to come.
    bool isSearching() const { return searching_.has_value(); }

    int selection() const { return selection_; }
    // Moves the selection `step` rows down (up when negative), stopping at the first and the
    // last row.
    Q_INVOKABLE void moveSelection(int step);

    Q_INVOKABLE void runFile(int index);
    Q_INVOKABLE void runAction(int index);
    Q_INVOKABLE void runFirst();
    // Return: runs the selected row; the first one as runFirst() does.
    Q_INVOKABLE void runSelection();
    Q_INVOKABLE void share(int index);
    Q_INVOKABLE void confirmShare();
    Q_INVOKABLE void cancelShare();
    Q_INVOKABLE void move(int index);
    Q_INVOKABLE void closeMoveSheet();
    Q_INVOKABLE void dismiss();

    // Polls each drive of the change poller's own list in order, then indexes for the
    // desktop search again. Returns at once; a second run while one goes starts another pass.
    static QCoro::Task<void> checkAllDrives(AppModel* model);

signals:
    void modelChanged();
    void queryChanged();
    void resultsChanged();
    void selectionChanged();
    void sharingChanged();
    void movingChanged();
    void moveSheetChanged();
    // The bar should close.
    void closeRequested();
    void selectDrive(const QString& domainIdentifier);
    void addDrive();
    void showPrivacy();
    void findDuplicates();
    void addEncrypted();

private:
    void search();
    // Brings the row models up to date and tells the views.
    void updateResults();
    void answer(const QString& text, QList<AppModel::SearchHit> hits);
    void select(int row);
    void runFirstNow();
    void close();

    QPointer<AppModel> model_;
    QString query_;
    QList<AppModel::SearchHit> hits_;
    // The text whose answer is awaited, when one is.
    std::optional<QString> searching_;
    // Return was pressed for this text, whose answer is awaited.
    std::optional<QString> submitted_;
    int selection_ = -1;
    std::optional<AppModel::SearchHit> sharing_;
    bool moving_ = false;
    MoveToDriveViewModel* moveSheet_ = nullptr;
    TaskHandle shareSupport_;
    CommandBarRows fileRows_;
    CommandBarRows actionRows_;
};

}  // namespace zephrilon
