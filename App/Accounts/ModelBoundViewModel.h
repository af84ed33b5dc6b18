#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

namespace zephrilon {

class AppModel;

// What the sheets' view-models share: the app's model, which the view sets as `model` (an
// AppModel), and the connections a sheet makes to it, which go when another model is set.
class ModelBoundViewModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
public:
    QObject* model() const { return model_; }
    // Drops every connection from the model before to this view-model, takes the new one,
    // tells modelChanged, then hands it to modelReplaced.
    void setModel(QObject* model);

signals:
    void modelChanged();

protected:
    explicit ModelBoundViewModel(QObject* parent = nullptr) : QObject(parent) {}

    // The model, when it is an AppModel.
    AppModel* appModel() const;
    // For a sheet to connect to its new model (null when there is none) and tell what depends
    // on it.
    virtual void modelReplaced(AppModel* model) { Q_UNUSED(model); }

private:
    QPointer<QObject> model_;
};

}  // namespace zephrilon
