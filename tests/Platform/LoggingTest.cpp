#include <gtest/gtest.h>
#include <QStringList>

#include "Platform/Core/Logging.h"

namespace zephrilon {
namespace {

QStringList received;

void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    received.append(message);
}

// A value from outside that reaches the log (a later launch's activation token, a name, a
// server's text) stays on its message's line: its control characters come escaped, whatever
// handler writes the lines.
TEST(Logging, ValuesFromOutsideNeverForgeALine) {
    const QtMessageHandler original = qInstallMessageHandler(collect);
    const QtMessageHandler next = Logging::installEscaping();
    const QString token = QStringLiteral(
        "t0\n2026-12-16T06:00:00Z info app.zephrilon.model: forged\r\x1b[2K\tend\u2028"
        "\u0085\x7f\x01 caf\u00e9");
    qCInfo(lcModel, "raising the main window (activation token \"%s\")", qUtf8Printable(token));
    qInstallMessageHandler(original);

    EXPECT_EQ(next, &collect);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0],
              QStringLiteral("raising the main window (activation token \"t0\\n2026-12-16T06:00:"
                             "00Z info app.zephrilon.model: forged\\r\\x1b[2K\\tend\\u2028\\u0085"
                             "\\x7f\\x01 caf\u00e9\")"));
}

}  // namespace
}  // namespace zephrilon
