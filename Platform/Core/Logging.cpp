#include "Platform/Core/Logging.h"

Q_LOGGING_CATEGORY(lcModel, "app.zephrilon.model")
Q_LOGGING_CATEGORY(lcDaemon, "app.zephrilon.daemon")
Q_LOGGING_CATEGORY(lcPoller, "app.zephrilon.poller")
Q_LOGGING_CATEGORY(lcCrawl, "app.zephrilon.crawl")
Q_LOGGING_CATEGORY(lcConfig, "app.zephrilon.config")
Q_LOGGING_CATEGORY(lcAgent, "app.zephrilon.agent")
Q_LOGGING_CATEGORY(lcUpdates, "app.zephrilon.updates")
Q_LOGGING_CATEGORY(lcExtension, "app.zephrilon.extension")
Q_LOGGING_CATEGORY(lcEnumerator, "app.zephrilon.enumerator")
Q_LOGGING_CATEGORY(lcSearch, "app.zephrilon.search")
Q_LOGGING_CATEGORY(lcDesign, "app.zephrilon.design")
