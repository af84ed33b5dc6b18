/*
 * Defines the logging categories declared in the header and installs a message handler that
 * escapes each message's text before passing it on. installEscaping stores the handler that was in
 * place in nextHandler; escaping then runs escaped() on the text and forwards it with the original
 * type and context.
 */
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
Q_LOGGING_CATEGORY(lcFileProvider, "app.zephrilon.fileprovider")
Q_LOGGING_CATEGORY(lcHost, "app.zephrilon.host")

namespace zephrilon::Logging {

namespace {

// Set by installEscaping; while it is null, escaping passes nothing on.
QtMessageHandler nextHandler = nullptr;

void escaping(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Only the message text is rewritten; the category, file and function in the context reach the
    // next handler as they came.
    const QString line = escaped(message);
    if (nextHandler) {
        nextHandler(type, context, line);
    }
}

}  // namespace

QString escaped(QStringView text) {
    QString line;
    line.reserve(text.size());
    // The loop walks UTF-16 code units, so a character above U+FFFF arrives as two surrogates;
    // their category is Other_Surrogate, which matches no branch below, so they are appended
    // unchanged.
    for (const QChar character : text) {
        if (character == u'\n') {
            line += QStringLiteral("\\n");
        } else if (character == u'\r') {
            line += QStringLiteral("\\r");
        } else if (character == u'\t') {
            line += QStringLiteral("\\t");
        } else if (character.category() == QChar::Other_Control ||
                   character.category() == QChar::Separator_Line ||
                   character.category() == QChar::Separator_Paragraph) {
            line +=
                character.unicode() < 0x80
                    ? QStringLiteral("\\x%1").arg(uint(character.unicode()), 2, 16, QChar(u'0'))
                    : QStringLiteral("\\u%1").arg(uint(character.unicode()), 4, 16, QChar(u'0'));
        } else {
            line += character;
        }
    }
    return line;
}

QtMessageHandler installEscaping() {
    // The previous handler is stored before it is returned, so escaping can forward to it from the
    // first message on.
    nextHandler = qInstallMessageHandler(escaping);
    return nextHandler;
}

}  // namespace zephrilon::Logging
