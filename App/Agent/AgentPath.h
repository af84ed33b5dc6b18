#pragma once

#include <QString>

namespace zephrilon::AgentPath {

// The answer to a path an assistant writes with an empty, "." or ".." segment.
QString invalidText();

// Whether an assistant's path may reach the catalog and the service: "" (the top) or segments
// that are neither empty (no leading, trailing or doubled "/"), "." nor "..". A leading "[" is
// a plain name.
bool isValid(const QString& path);

}  // namespace zephrilon::AgentPath
