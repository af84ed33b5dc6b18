#pragma once

// A real app model serving the agent bridge on a thread of its own, for the benchmarks that
// measure requests over its socket.

#include <QThread>
#include <functional>
#include <future>

#include "Shared/Agent/AgentEndpoint.h"

namespace zephrilon {
class AppModel;
}

namespace zephrilon::bench {

class BridgeThread : public QThread {
public:
    // `prepare` sets the model's drives, grants and logs before the bridge opens. Returns once
    // the bridge listens.
    explicit BridgeThread(std::function<void(AppModel&)> prepare);
    ~BridgeThread() override;

    const AgentEndpoint& endpoint() const { return endpoint_; }

protected:
    void run() override;

private:
    std::function<void(AppModel&)> prepare_;
    std::promise<AgentEndpoint> ready_;
    AgentEndpoint endpoint_;
};

}  // namespace zephrilon::bench
