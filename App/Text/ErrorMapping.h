#pragma once

#include <QUrl>
#include <exception>
#include <optional>

namespace zephrilon::ErrorMapping {

// The first link in an error's description to a provider's web console that can fix it, with
// sentence punctuation and escaping trimmed from its ends; nothing when there is none. The text
// may come from any server a drive talks to, so only an https address of a known console (no
// user name, no port) counts: console.cloud.google.com, console.developers.google.com,
// console.aws.amazon.com and portal.azure.com.
std::optional<QUrl> consoleURL(const std::exception& error);

}  // namespace zephrilon::ErrorMapping
