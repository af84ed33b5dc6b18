#pragma once

#include <QLoggingCategory>

// One category per area, all under "app.zephrilon.". Messages are short and lower-case, and
// never carry a secret.
Q_DECLARE_LOGGING_CATEGORY(lcModel)
Q_DECLARE_LOGGING_CATEGORY(lcDaemon)
Q_DECLARE_LOGGING_CATEGORY(lcPoller)
Q_DECLARE_LOGGING_CATEGORY(lcCrawl)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcAgent)
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)
Q_DECLARE_LOGGING_CATEGORY(lcExtension)
Q_DECLARE_LOGGING_CATEGORY(lcEnumerator)
Q_DECLARE_LOGGING_CATEGORY(lcSearch)
Q_DECLARE_LOGGING_CATEGORY(lcDesign)
Q_DECLARE_LOGGING_CATEGORY(lcFileProvider)
Q_DECLARE_LOGGING_CATEGORY(lcHost)

namespace zephrilon::Logging {

// `text` with each control character and line separator written as an escape ("\n", "\r",
// "\t", "\x1b", "\u0085", "\u2028"): a value from outside (a token, a name, a server's text) stays
// on the line of its message and can never forge another.
QString escaped(QStringView text);

// Puts a handler before the one in place (Qt's own at the start of a process) that hands it
// every message escaped. Returns the handler it put itself before.
QtMessageHandler installEscaping();

}  // namespace zephrilon::Logging
