/*
 * Switches the watched model after cutting the old one's signals to this object; modelReplaced
 * gets it cast to AppModel, or null when it is not one.
 */
#include "App/Accounts/ModelBoundViewModel.h"

#include "App/Model/AppModel.h"

namespace zephrilon {

void ModelBoundViewModel::setModel(QObject* model) {
    if (model_ == model) {
        return;
    }
    if (model_) {
        model_->disconnect(this);
    }
    model_ = model;
    emit modelChanged();
    modelReplaced(appModel());
}

AppModel* ModelBoundViewModel::appModel() const {
    return qobject_cast<AppModel*>(model_);
}

}  // namespace zephrilon
