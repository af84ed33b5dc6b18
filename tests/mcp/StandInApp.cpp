// The stand-in for the app's agent bridge (see McpFixture.h), run as a test entry of this
// executable. It is started by zephrilon-mcp through the `zephrilon` script beside the copied
// server, or by a test directly.

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "App/Agent/AgentFrameReader.h"
#include "McpFixture.h"
#include "Platform/Core/DecodingError.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Core/SecureRandom.h"
#include "Platform/Core/TerminationSignals.h"
#include "Platform/Desktop/SingleInstance.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "Shared/Agent/AgentProtocol.h"
#include "support/ChildProcess.h"

namespace zephrilon::fixtures::StandIn {

namespace {

// The reply of "reply_of_size" around its text.
const QByteArray sizedPrefix = QByteArrayLiteral(R"({"ok":true,"result":{"text":")");
// With sizedPrefix, 29 bytes, this 4-byte end makes the 33-byte overhead replyOverhead() reports,
// so a reply asked to be N bytes carries N minus 33 letters.
const QByteArray sizedSuffix = QByteArrayLiteral("\"}}\n");

// Appends one line to a record file under HOME; one write, so lines of apps running at once
// never mix.
void record(const QString& name, const QByteArray& line) {
    const QString folder = Paths::join(Paths::home(), QStringLiteral("standin"));
    QDir().mkpath(folder);
    const int descriptor = ::open(QFile::encodeName(folder + '/' + name).constData(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const QByteArray bytes = line + '\n';
    if (descriptor < 0 || ::write(descriptor, bytes.constData(), bytes.size()) != bytes.size()) {
        qFatal("the stand-in cannot record %s", qPrintable(name));
    }
    ::close(descriptor);
}

// The result, when given, is wrapped as AnyCodable; the encoded JSON gets the line feed that ends
// a frame.
QByteArray reply(bool ok, const std::optional<QVariant>& result,
                 const std::optional<QString>& error) {
    AgentProtocol::Response response{ok, std::nullopt, error};
    if (result) {
        response.result = AnyCodable(*result);
    }
    return *response.encode() + '\n';
}

// A refusal has no result, only the sentence as its error.
QByteArray refusal(const QString& sentence) {
    return reply(false, std::nullopt, sentence);
}

// Where descriptors 0 to 2 point, read through the /proc/self/fd links, three environment
// variables, and the pid, start time, working folder and session, so a test can check how each
// launch was started.
QJsonObject launchFacts() {
    QJsonObject stdio;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        stdio.insert(QString::number(descriptor),
                     QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(descriptor)));
    }
    QJsonObject environment;
    // An unset variable is recorded as JSON null, so a test can tell it apart from one set to an
    // empty string.
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
        environment.insert(QLatin1String(name), qEnvironmentVariableIsSet(name)
                                                    ? QJsonValue(qEnvironmentVariable(name))
                                                    : QJsonValue());
    }
    const qint64 pid = ::getpid();
    return {
        {"pid", pid},
        {"startTime", QString::number(ProcessTable::status(pid)->startTime)},
        {"cwd", QDir::currentPath()},
        {"session", qint64(::getsid(0))},
        {"stdio", stdio},
        {"environment", environment},
    };
}

// Listens on a loopback TCP port, writes the port and a fresh token to the endpoint file, and
// answers each framed request on each connection with the reply its tool names, some of them
// deliberately broken.
class Bridge : public QObject {
public:
    // Port 0 lets the system choose a free port; the endpoint file is written only once listening
    // has succeeded.
    bool listen() {
        if (!server_.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        // Sixteen random bytes as 32 hex characters; answer refuses any request that does not
        // carry exactly this token.
        token_ = QString::fromLatin1(SecureRandom::bytes(16).toHex());
        connect(&server_, &QTcpServer::newConnection, this, &Bridge::accept);
        AgentEndpoint{1, server_.serverPort(), token_}.write(AgentEndpoint::fileURL());
        return true;
    }

private:
    // Takes every pending connection, since one newConnection signal may stand for several; each
    // one is recorded as an empty object so a test can count connections.
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            record(QStringLiteral("connections.jsonl"), "{}");
            // Each connection has its own reader, shared with its readyRead handler, so a frame
            // split across reads is completed on a later one.
            auto reader = std::make_shared<AgentFrameReader>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, reader] {
                // One read may complete several frames or none; each complete frame is answered in
                // order.
                for (const AgentFrameReader::Frame& frame : reader->read(socket->readAll())) {
                    answer(*socket, frame);
                }
            });
        }
    }

    void answer(QTcpSocket& socket, const AgentFrameReader::Frame& frame) {
        AgentProtocol::Request request;
        try {
            // A frame the reader marked malformed takes the same path as one that does not decode:
            // recorded as malformed and refused.
            if (frame.malformed) {
                throw DecodingError(QStringLiteral("malformed"));
            }
            request = AgentProtocol::Request::decode(frame.bytes);
            record(QStringLiteral("requests.jsonl"), frame.bytes);
        } catch (const DecodingError&) {
            record(QStringLiteral("requests.jsonl"), R"({"malformed":true})");
            socket.write(refusal(QStringLiteral("Malformed request.")));
            return;
        }
        // The request is recorded before this check, so a test sees that an unauthorised request
        // arrived.
        if (request.token != token_) {
            socket.write(refusal(QStringLiteral("Not authorised.")));
            return;
        }
        const QString& tool = request.tool;
        if (tool.isEmpty()) {
            socket.write("{\"ok\":true}\n");  // the probe, as the app answers it
        } else if (tool == QLatin1String("drive_status")) {
            socket.write(reply(true, QVariantMap{{QStringLiteral("drives"), QVariantList()}}, {}));
        } else if (tool == QLatin1String("echo")) {
            QVariantMap arguments;
            // The arguments come back as plain values under their own keys, so a test sees what
            // the client sent.
            for (auto argument = request.arguments.begin(); argument != request.arguments.end();
                 ++argument) {
                arguments.insert(argument.key(), argument->value);
            }
            socket.write(reply(true,
                               QVariantMap{{QStringLiteral("tool"), tool},
                                           {QStringLiteral("arguments"), arguments}},
                               {}));
        } else if (tool == QLatin1String("reply_of_size")) {
            // A missing or non-integer size counts as 0; a size below 33 gets no fill, so that
            // reply is longer than asked.
            const qint64 size =
                request.arguments.value(QStringLiteral("size")).intValue().value_or(0);
            // For size 100: 100 - 29 - 4 = 67 letters 'a', making a reply of exactly 100 bytes,
            // line feed included.
            const qint64 fill = size - sizedPrefix.size() - sizedSuffix.size();
            socket.write(sizedPrefix + QByteArray(qMax<qint64>(fill, 0), 'a') + sizedSuffix);
        } else if (tool == QLatin1String("cut_short")) {
            // Half a reply and then the close, so the client meets a frame that never ends.
            socket.write(R"({"ok":true,"result":{"te)");
            socket.disconnectFromHost();
        } else if (tool == QLatin1String("quits")) {
            // As the app quitting in the middle of a call: the process ends, unanswered.
            ::_exit(0);
        } else if (tool == QLatin1String("then_close")) {
            // A whole reply followed by the close, unlike cut_short.
            socket.write("{\"ok\":true}\n");
            socket.disconnectFromHost();
        } else if (tool == QLatin1String("bare_line_feed")) {
            // An empty frame.
            socket.write("\n");
        } else if (tool == QLatin1String("not_an_object")) {
            socket.write("[1]\n");
        } else if (tool == QLatin1String("no_result")) {
            socket.write("{\"ok\":true}\n");
        } else if (tool == QLatin1String("silent_refusal")) {
            socket.write("{\"ok\":false}\n");
        } else if (tool != QLatin1String("never_answers")) {
            // Any other tool except never_answers is refused by name; never_answers gets no reply
            // and its connection stays open.
            socket.write(refusal(QStringLiteral("The stand-in has no tool %1.").arg(tool)));
        }
    }

    QTcpServer server_;
    QString token_;
};

// Records how it was launched and whether it won the single-instance claim; a later launch hands
// its arguments to the running one and exits 0, while the first serves the bridge until quit or
// for at most ten minutes.
int run(const QStringList&) {
    TerminationSignals::quitApplicationOnSignal();
    QJsonObject facts = launchFacts();
    SingleInstance instance;
    // The arguments without the program name, and no activation token.
    const bool primary = instance.claim({QCoreApplication::arguments().mid(1), {}});
    facts.insert("role", primary ? "primary" : "handedOver");
    // Every launch is recorded, primary or not, before a handed-over one returns.
    record(QStringLiteral("launches.jsonl"), QJsonDocument(facts).toJson(QJsonDocument::Compact));
    if (!primary) {
        return 0;
    }
    Bridge bridge;
    if (!bridge.listen()) {
        // Exit status 1 tells the test that the bridge could not listen.
        return 1;
    }
    // Never outlive a test that could not end it.
    QTimer::singleShot(std::chrono::minutes(10), qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

}  // namespace

// 29 + 4 = 33 bytes, what "reply_of_size" adds around its text.
qsizetype replyOverhead() {
    return sizedPrefix.size() + sizedSuffix.size();
}

}  // namespace zephrilon::fixtures::StandIn

// Registered as "standInApp", the name a test passes to startChild.
ZEPHRILON_CHILD_ENTRY(standInApp, zephrilon::fixtures::StandIn::run);
