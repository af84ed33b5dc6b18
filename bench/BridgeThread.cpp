/*
 * Runs an AppModel and its agent server on a thread of their own. The constructor blocks on a
 * promise until run() has started the server and loaded its endpoint.
 */
#include "BridgeThread.h"

#include "App/Agent/AgentServer.h"
#include "App/Model/AppModel.h"

namespace zephrilon::bench {

BridgeThread::BridgeThread(std::function<void(AppModel&)> prepare) : prepare_(std::move(prepare)) {
    start();
    endpoint_ = ready_.get_future().get();
}

BridgeThread::~BridgeThread() {
    quit();
    wait();
}

void BridgeThread::run() {
    AppModel model;
    prepare_(model);
    model.agentServer().start(model);
    ready_.set_value(*AgentEndpoint::load());
    exec();
}

}  // namespace zephrilon::bench
