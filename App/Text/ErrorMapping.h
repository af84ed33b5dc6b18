#pragma once

#include <QUrl>
#include <exception>
#include <optional>

namespace zephrilon::ErrorMapping {

// The first provider web-console link ("https://console…") in an error's description, with
// sentence punctuation and escaping trimmed from its ends; nothing when there is none.
std::optional<QUrl> consoleURL(const std::exception& error);

}  // namespace zephrilon::ErrorMapping
