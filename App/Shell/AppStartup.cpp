/*
 * Runs the model's bootstrap at most once: start() moves the stage from waiting to running, then a
 * coroutine marks it finished and emits finished.
 */
#include "App/Shell/AppStartup.h"

#include <QPointer>

#include "App/Model/AppModel.h"

namespace zephrilon {

AppStartup::AppStartup(AppModel& model, QObject* parent) : QObject(parent), model_(model) {}

void AppStartup::start() {
    if (stage_ != Stage::waiting) {
        return;
    }
    stage_ = Stage::running;
    [](QPointer<AppStartup> self, AppModel& model) -> QCoro::Task<void> {
        co_await model.bootstrap();
        // The object may be gone by the time the bootstrap ends; the QPointer then reads null and
        // nothing is touched.
        if (self) {
            self->stage_ = Stage::finished;
            emit self->finished();
        }
    }(this, model_);
}

}  // namespace zephrilon
