#include "App/Agent/AgentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <utility>

#include "App/Agent/AgentConnection.h"
#include "App/Agent/AgentTools.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/DecodingError.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Core/SecureRandom.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "Shared/Secrets/Secrets.h"

namespace zephrilon {

namespace {

constexpr qint64 protocolVersion = 1;
constexpr int tokenBytes = 32;

std::chrono::milliseconds requestTimeoutValue = std::chrono::seconds(30);
std::chrono::milliseconds refusalLogIntervalValue = std::chrono::minutes(1);

// Hands every accepted descriptor over as it is, instead of wrapping it in a QTcpSocket.
class Listener : public QTcpServer {
public:
    explicit Listener(std::function<void(int)> accepted) : accepted_(std::move(accepted)) {}

protected:
    void incomingConnection(qintptr descriptor) override { accepted_(int(descriptor)); }

private:
    std::function<void(int)> accepted_;
};

// The port of the far end of a connected socket; 0 when it cannot be told.
int peerPort(int descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

// Compares the token without stopping at the first difference, so the time taken tells nothing
// of how much of a guess was right.
bool sameToken(const QString& given, const QString& token) {
    const QByteArray left = given.toUtf8();
    const QByteArray right = token.toUtf8();
    if (left.size() != right.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < left.size(); ++i) {
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    }
    return difference == 0;
}

// The answer to a request over the size a connection holds, which is never read whole.
QString tooLargeText() {
    return QStringLiteral(
        "That request is larger than Zephrilon takes in one call: 1 MiB (1,048,576 bytes), the "
        "content of a file included. Nothing was done.");
}

// The answer to a request whose answer would pass the size of one reply.
QString tooLargeReplyText() {
    return QStringLiteral(
        "That answer is larger than Zephrilon can send in one reply (4 MiB). Ask for less at "
        "once: a folder further down, a narrower query or a lower limit.");
}

QByteArray refusal(const QString& sentence) {
    return *AgentProtocol::Response{false, std::nullopt, sentence}.encode();
}

}  // namespace

AgentServer::AgentServer(QObject* parent) : QObject(parent) {
    refusalLog_.setSingleShot(true);
    connect(&refusalLog_, &QTimer::timeout, this, &AgentServer::reportRefusedUsers);
}

AgentServer::~AgentServer() = default;

void AgentServer::start(AppModel& model) {
    model_ = &model;
    if (listener_) {
        return;
    }
    QString token;
    try {
        token = Secrets::randomToken(tokenBytes);
    } catch (const SecureRandomError& error) {
        qCCritical(lcAgent, "could not start: %s", error.what());
        return;
    }
    auto listener = std::make_unique<Listener>([this](int descriptor) { accept(descriptor); });
    // Bound to the IPv4 loopback address only: nothing outside this machine can connect.
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        qCCritical(lcAgent, "could not start: %s", qUtf8Printable(listener->errorString()));
        return;
    }
    token_ = token;
    listener_ = std::move(listener);
    connect(listener_.get(), &QTcpServer::acceptError, this, &AgentServer::wentDown);
    becameReady();
}

std::chrono::milliseconds AgentServer::requestTimeout() {
    return requestTimeoutValue;
}

void AgentServer::setRequestTimeout(std::chrono::milliseconds timeout) {
    requestTimeoutValue = timeout;
}

std::chrono::milliseconds AgentServer::refusalLogInterval() {
    return refusalLogIntervalValue;
}

void AgentServer::setRefusalLogInterval(std::chrono::milliseconds interval) {
    refusalLogIntervalValue = interval;
}

AppModel* AgentServer::model() const {
    return model_.data();
}

QString AgentServer::endpointFileURL() {
    return AgentEndpoint::fileURL();
}

void AgentServer::becameReady() {
    port_ = listener_->serverPort();
    emit portChanged();
    isListening_ = true;
    emit isListeningChanged();
    writeEndpointFile();
    qCInfo(lcAgent, "agent bridge listening on 127.0.0.1:%hu", *port_);
}

void AgentServer::wentDown() {
    // Final for this run: the listener stays, so later starts do not open another.
    listener_->pauseAccepting();
    if (isListening_) {
        isListening_ = false;
        emit isListeningChanged();
    }
    if (port_) {
        port_.reset();
        emit portChanged();
    }
}

void AgentServer::writeEndpointFile() const {
    if (!port_) {
        return;
    }
    try {
        AgentEndpoint{protocolVersion, *port_, token_}.write(endpointFileURL());
    } catch (const AtomicFileError&) {
        // An old file may then name an old port; the MCP server cannot reach the app.
    }
}

void AgentServer::accept(int descriptor) {
    // Any local user can connect to a loopback port: only our own user's connections are
    // served. The peer's socket is the one whose local end is its port and remote end ours.
    const auto owner =
        ProcessTable::loopbackConnectionOwner(peerPort(descriptor), listener_->serverPort());
    if (owner != ::getuid()) {
        // No owner at all: the peer left before it was accepted (or the kernel lists its end
        // twice); nobody is there to answer.
        if (owner) {
            noteRefusedUser();
        } else {
            qCDebug(lcAgent, "closed a connection whose peer is gone");
        }
        ::close(descriptor);
        return;
    }
    // Each connection may hold a request of up to a mebibyte while it arrives: their number is
    // bounded, so a peer cannot make the app hold more by opening more.
    if (connections_ >= maximumConnections) {
        qCWarning(lcAgent, "refused a connection: %d are open", maximumConnections);
        ::close(descriptor);
        return;
    }
    auto* connection = new AgentConnection(
        descriptor, [this](AgentFrameReader::Frame frame) { return respond(std::move(frame)); },
        requestTimeout(), silenceLimit, this);
    ++connections_;
    connect(connection, &AgentConnection::closed, this, [this] { --connections_; });
}

void AgentServer::noteRefusedUser() {
    if (refusalLog_.isActive()) {
        ++unreported_;
        return;
    }
    qCWarning(lcAgent, "refused a connection from another user");
    refusalLog_.start(refusalLogInterval());
}

void AgentServer::reportRefusedUsers() {
    if (unreported_ == 0) {
        return;
    }
    qCWarning(lcAgent, "refused %d more connection(s) from other users", unreported_);
    unreported_ = 0;
    refusalLog_.start(refusalLogInterval());
}

QCoro::Task<QByteArray> AgentServer::respond(AgentFrameReader::Frame frame) {
    if (frame.tooLarge) {
        co_return refusal(tooLargeText()) + '\n';
    }
    AgentProtocol::Request request;
    try {
        request = AgentProtocol::Request::decode(frame.bytes);
    } catch (const DecodingError&) {
        co_return refusal(QStringLiteral("Malformed request.")) + '\n';
    }
    if (!sameToken(request.token, token_)) {
        co_return refusal(QStringLiteral("Not authorised.")) + '\n';
    }
    if (request.version != protocolVersion) {
        co_return refusal(QStringLiteral("This helper is out of date. Reinstall Zephrilon.")) +
            '\n';
    }
    if (model_.isNull()) {
        co_return refusal(QStringLiteral("Zephrilon is not ready.")) + '\n';
    }
    // The MCP server's probe names no tool: it only learns that the app answers, so nothing
    // runs and nothing is audited.
    if (request.tool.isEmpty()) {
        co_return *AgentProtocol::Response{true, std::nullopt, std::nullopt}.encode() + '\n';
    }
    const QPointer self(this);
    const AgentProtocol::Response response = co_await AgentTools::run(request, *model_);
    if (!self) {
        co_return QByteArray("\n");  // the bridge is gone, and the connection with it
    }
    // A buffer some connection still sends from is left to it.
    QByteArray encoded =
        replyBuffer_.isDetached() ? std::exchange(replyBuffer_, QByteArray()) : QByteArray();
    if (!response.encode(encoded)) {
        co_return QByteArray("\n");
    }
    // The MCP server reads no more than one reply's worth: an answer past it would reach the
    // assistant as unreadable. The tools fit theirs; any other is refused in a sentence.
    if (encoded.size() + 1 > AgentProtocol::maximumReply) {
        co_return refusal(tooLargeReplyText()) + '\n';
    }
    // encode() left room for the line feed: a large reply is not copied to add it.
    encoded.append('\n');
    if (encoded.capacity() <= AgentProtocol::maximumReply + 1) {
        replyBuffer_ = encoded;
    }
    co_return encoded;
}

}  // namespace zephrilon
