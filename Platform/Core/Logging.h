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
