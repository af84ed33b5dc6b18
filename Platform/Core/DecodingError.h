#pragma once

#include <QString>
#include <stdexcept>

namespace zephrilon {

// A JSON document or value that does not have the shape its reader requires: a missing key,
// a value of the wrong type, or bytes that are not JSON at all.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const QString& reason) : std::runtime_error(reason.toStdString()) {}
};

}  // namespace zephrilon
