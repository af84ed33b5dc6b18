#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace zephrilon {

class AppModel;
struct AgentPermissions;

// The "More you can do" cards under the drive grid: encrypted storage, assistant access and
// duplicates, each with its texts and whether the capability is in use. The canvas runs the
// cards' actions by their `id` ("encrypted", "agents", "duplicates").
class CapabilityRowViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the canvas")
    Q_PROPERTY(QString heading READ heading CONSTANT)
    // The three cards, as {id, symbol, title, detail, action, active}.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
public:
    explicit CapabilityRowViewModel(AppModel& model, QObject* parent = nullptr);

    // The drives shared with assistants: the grants while access is on, else none.
    static int sharedCount(const AgentPermissions& permissions);
    static QVariantList cards(int encryptedCount, int sharedCount);

    QString heading() const;
    QVariantList cards() const;

signals:
    void cardsChanged();

private:
    AppModel& model_;
};

}  // namespace zephrilon
