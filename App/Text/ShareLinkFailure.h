#pragma once

#include <QString>
#include <exception>

namespace zephrilon::ShareLinkFailure {

// The sentence shown when making a share link failed.
QString message(const std::exception& error);

}  // namespace zephrilon::ShareLinkFailure
