#pragma once

#include <gtest/gtest.h>

#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon::fixtures {

// Runs the request and returns the RcloneError it raised; when it raised none, fails the test
// and returns emptyResponse.
template <typename T>
RcloneError rcloneErrorOf(QCoro::Task<T> task) {
    try {
        runToCompletion(std::move(task));
    } catch (const RcloneError& error) {
        return error;
    }
    ADD_FAILURE() << "no RcloneError";
    return RcloneError::emptyResponse();
}

}  // namespace zephrilon::fixtures
