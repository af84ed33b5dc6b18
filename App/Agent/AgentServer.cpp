#include "App/Agent/AgentServer.h"

#include "App/Model/AppModel.h"

namespace zephrilon {

AgentServer::AgentServer(QObject* parent) : QObject(parent) {}

void AgentServer::start(AppModel& model) {
    model_ = &model;
}

AppModel* AgentServer::model() const {
    return model_.data();
}

}  // namespace zephrilon
