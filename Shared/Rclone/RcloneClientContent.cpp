// The requests that move file content: whole and ranged downloads from the content URL, and the
// multipart upload. Their transport failures reach the caller unchanged, as TransportError.

#include <qcoro/qcoronetworkreply.h>
#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QUuid>
#include <algorithm>

#include "Platform/Core/FileError.h"
#include "Platform/Core/Progress.h"
#include "Shared/Rclone/LoopbackHttp.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/UnsafeRequestError.h"

namespace zephrilon {

namespace {

// How much of a download Qt holds in memory before it stops reading from the socket.
constexpr qint64 downloadBufferSize = 1 << 20;
// How much of a failed request's body is kept for its reason: rclone's error object is small.
constexpr qsizetype errorBodySize = 64 * 1024;

bool succeeded(const QNetworkReply* reply) {
    const auto status = detail::httpStatus(reply);
    return !status || (*status >= 200 && *status <= 299);
}

// The status check of a content request. A status that tells its case by itself (refused
// credentials, not found, a name taken, no room, too many requests) keeps that case, which the
// file system's errors follow; any other failure carries rclone's reason from the body.
void checkContent(std::optional<int> status, const QByteArray& body) {
    try {
        RcloneClient::check(status, QByteArray());
    } catch (const RcloneError& error) {
        if (error.kind() == RcloneError::Case::badStatus) {
            RcloneClient::check(status, body);
        }
        throw;
    }
}

QString freshUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Waits for a content request to end: transport failures are thrown as they are, then the
// status is checked, with the body of a failure, which holds rclone's reason.
QCoro::Task<void> finish(QNetworkReply* reply, CancellationToken cancel) {
    if (const auto failure = co_await detail::awaitReply(reply, std::move(cancel))) {
        throw *failure;
    }
    if (!succeeded(reply)) {
        checkContent(detail::httpStatus(reply), reply->read(errorBodySize));
    }
}

// The file name of the upload's Content-Disposition, as a quoted string: a backslash before
// each '"' and '\' (without it rclone stores nothing for a name with a '"'). A name that
// could not arrive as this one file name is refused: a line break or NUL (which would end the
// header), or a "/" or a "." or ".." name (which rclone would reduce to another name).
QByteArray quotedFileName(const QString& name) {
    if (name.contains(u'\r') || name.contains(u'\n') || name.contains(QChar(0))) {
        throw UnsafeRequestError(
            QStringLiteral("an upload name cannot contain a line break or a NUL character"));
    }
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/')) {
        throw UnsafeRequestError(QStringLiteral("\"%1\" is not a file name").arg(name));
    }
    QByteArray quoted;
    for (const char byte : name.toUtf8()) {
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
        }
        quoted += byte;
    }
    return quoted;
}

// A download that failed as the service fails one of a file it may not open: not found, or
// the reply's head sent and no body after it.
bool mayBeUnreadable(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RcloneError& error) {
        return error.kind() == RcloneError::Case::notFound;
    } catch (const TransportError& error) {
        return error.code() == QNetworkReply::RemoteHostClosedError;
    } catch (...) {
        return false;
    }
}

// The download's result, or its failure, told as the refusal it is where the file is one this
// user may not read.
template <typename Result>
QCoro::Task<Result> explained(RcloneClient client, QString remote, QCoro::Task<Result> download,
                              CancellationToken cancel) {
    std::exception_ptr failure;
    try {
        co_return co_await std::move(download);
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<RcloneError> refusal;
    if (mayBeUnreadable(failure)) {
        try {
            refusal = co_await client.refusalOnThisComputer(remote, false, cancel);
        } catch (...) {
            // Nothing more is known: the download's own failure stands.
        }
    }
    if (refusal) {
        throw *refusal;
    }
    std::rethrow_exception(failure);
}

}  // namespace

QCoro::Task<QString> RcloneClient::download(QString remote, QString into,
                                            std::shared_ptr<Progress> progress,
                                            CancellationToken cancel) const {
    return explained(*this, remote, downloadAnswered(remote, into, std::move(progress), cancel),
                     cancel);
}

QCoro::Task<RcloneClient::ContentPart> RcloneClient::download(QString remote, ByteRange range,
                                                              CancellationToken cancel) const {
    return explained(*this, remote, downloadAnswered(remote, range, cancel), cancel);
}

QCoro::Task<qint64> RcloneClient::download(QString remote, ByteRange range, RangeReceiver receiver,
                                           CancellationToken cancel) const {
    return explained(*this, remote, downloadAnswered(remote, range, std::move(receiver), cancel),
                     cancel);
}

QCoro::Task<QString> RcloneClient::downloadAnswered(QString remote, QString into,
                                                    std::shared_ptr<Progress> progress,
                                                    CancellationToken cancel) const {
    const QNetworkRequest request = this->request(contentURL(remote));
    // The body goes to a hidden temporary file (mode 0600) in the target folder as it arrives,
    // and is renamed once complete: the file never shows half-written and is never copied.
    QTemporaryFile file(QDir(into).filePath(QStringLiteral(".download-XXXXXX")));
    if (!file.open()) {
        throw FileError(file);
    }

    const detail::ReplyPointer reply(network().get(request));
    reply->setReadBufferSize(downloadBufferSize);
    std::optional<FileError> writeFailure;
    QByteArray errorBody;  // the body of a failure, which is no part of the file
    auto writeAvailable = [&file, &writeFailure, &errorBody, reply = reply.get()] {
        if (!reply->isOpen()) {
            return;  // aborted: nothing more to read
        }
        const QByteArray chunk = reply->readAll();
        if (!succeeded(reply)) {
            errorBody.append(chunk.left(errorBodySize - errorBody.size()));
            return;
        }
        if (!writeFailure && file.write(chunk) != chunk.size()) {
            writeFailure.emplace(file);
            reply->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), writeAvailable);
    const auto failure = co_await detail::awaitReply(reply.get(), std::move(cancel));
    writeAvailable();
    if (writeFailure) {
        throw *writeFailure;
    }
    if (failure) {
        throw *failure;
    }
    checkContent(detail::httpStatus(reply.get()), errorBody);

    if (!file.flush()) {
        throw FileError(file);
    }
    const QString target = QDir(into).filePath(freshUuid());
    if (!file.rename(target)) {
        throw FileError(file);
    }
    file.setAutoRemove(false);
    if (progress) {
        progress->setCompletedUnitCount(progress->totalUnitCount());
    }
    co_return target;
}

QCoro::Task<RcloneClient::ContentPart> RcloneClient::downloadAnswered(
    QString remote, ByteRange range, CancellationToken cancel) const {
    QNetworkRequest request = this->request(contentURL(remote));
    if (range.upper <= range.lower) {
        // HTTP ranges cannot be empty: the service answers 400 to bytes=0--1.
        co_return ContentPart{};
    }
    // HTTP byte ranges name their last byte, not the first one past it.
    request.setRawHeader("Range", "bytes=" + QByteArray::number(range.lower) + '-' +
                                      QByteArray::number(range.upper - 1));
    // Qt's buffer is left unbounded: the handler below drains it as the body arrives, and a
    // bounded one halves the throughput of large ranges (the HTTP thread waits for each drain).
    const detail::ReplyPointer reply(network().get(request));
    // The body is taken as it arrives, and the request ends once the range is complete: a server
    // that answers with more (the whole object, with status 200) is read no further.
    QByteArray body;
    QByteArray errorBody;
    bool complete = false;
    auto readAvailable = [&, reply = reply.get()] {
        if (complete || !reply->isOpen()) {
            return;
        }
        if (!succeeded(reply)) {
            errorBody.append(reply->read(errorBodySize - errorBody.size()));
            return;
        }
        // A whole object starts at its first byte, a part at the range's.
        const bool whole = detail::httpStatus(reply) == 200;
        const qint64 skip = whole ? range.lower : 0;
        const qint64 wanted = skip + (range.upper - range.lower);
        if (body.isEmpty()) {
            // One allocation of the size announced, within what is wanted.
            const qint64 announced =
                reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            body.reserve(std::clamp<qint64>(announced, 0, wanted));
        }
        // Straight into the body: no copy of each piece on the way.
        const qsizetype start = body.size();
        body.resize(start + std::min(reply->bytesAvailable(), wanted - start));
        const qint64 read = reply->read(body.data() + start, body.size() - start);
        body.truncate(start + std::max<qint64>(read, 0));
        if (body.size() >= wanted) {
            complete = true;
            // The rest of a whole object is not wanted; a part ends here anyway, and its
            // connection is kept for the next request.
            if (whole) {
                reply->abort();
            }
        }
    };
    // The handler reads this frame's locals: it goes with them, also when the wait is abandoned.
    const auto handler =
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), readAvailable);
    const auto disconnect = qScopeGuard([handler] { QObject::disconnect(handler); });
    const auto failure = co_await detail::awaitReply(reply.get(), std::move(cancel));
    readAvailable();
    if (failure && !complete) {
        throw *failure;
    }
    checkContent(detail::httpStatus(reply.get()), errorBody);
    ContentPart part;
    if (detail::httpStatus(reply.get()) == 200) {
        // The whole object instead of the part: its length is the object's size (all of it was
        // read when the length is not told and the range was not filled).
        bool told = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&told);
        if (told || !complete) {
            part.objectSize = told ? length : body.size();
        }
        body.remove(0, std::min<qint64>(range.lower, body.size()));
        part.bytes = std::move(body);
        co_return part;
    }
    // "bytes <first>-<last>/<size>"; the size may be "*" when the service does not know it.
    const QByteArray contentRange = reply->rawHeader("Content-Range");
    bool known = false;
    const qint64 size = contentRange.mid(contentRange.lastIndexOf('/') + 1).toLongLong(&known);
    if (known && contentRange.contains('/')) {
        part.objectSize = size;
    }
    part.bytes = std::move(body);
    co_return part;
}

QCoro::Task<qint64> RcloneClient::downloadAnswered(QString remote, ByteRange range,
                                                   RangeReceiver receiver,
                                                   CancellationToken cancel) const {
    LoopbackHttp::Request request;
    request.url = contentURL(remote);
    if (range.upper <= range.lower) {
        co_return 0;
    }
    request.authorization = authorization();
    request.headers = {{"Range", "bytes=" + QByteArray::number(range.lower) + '-' +
                                     QByteArray::number(range.upper - 1)}};
    request.silenceLimit = transferTimeout();

    // Thrown once a whole object, sent instead of the part, has given the range: the rest of
    // it is not read.
    struct Filled {};
    const qint64 wanted = range.upper - range.lower;
    int status = 0;
    qint64 skip = 0;  // the bytes of a whole object before the range
    qint64 delivered = 0;
    QByteArray errorBody;
    LoopbackHttp::Receiver reading;
    reading.head = [&](const LoopbackHttp::Head& head) {
        status = head.status;
        if (status < 200 || status > 299) {
            return;
        }
        std::optional<qint64> objectSize;
        bool known = false;
        if (status == 200) {
            skip = range.lower;
            const qint64 length = head.headers.value("content-length").toLongLong(&known);
            if (known) {
                objectSize = length;
            }
        } else {
            // "bytes <first>-<last>/<size>"; the size may be "*" when the service does not know.
            const QByteArray contentRange = head.headers.value("content-range");
            const qint64 size =
                contentRange.mid(contentRange.lastIndexOf('/') + 1).toLongLong(&known);
            if (known && contentRange.contains('/')) {
                objectSize = size;
            }
        }
        receiver.begin(objectSize);
    };
    reading.body = [&](QByteArrayView piece) {
        if (status < 200 || status > 299) {
            errorBody.append(
                piece.first(std::min<qsizetype>(piece.size(), errorBodySize - errorBody.size())));
            return;
        }
        const qint64 skipped = std::min<qint64>(skip, piece.size());
        skip -= skipped;
        piece = piece.sliced(skipped);
        const qint64 taken = std::min<qint64>(piece.size(), wanted - delivered);
        if (taken > 0) {
            receiver.bytes(piece.first(taken));
            delivered += taken;
        }
        if (delivered >= wanted && status == 200) {
            throw Filled{};
        }
    };
    try {
        co_await LoopbackHttp::get(std::move(request), std::move(reading), std::move(cancel));
    } catch (const Filled&) {
    }
    checkContent(status, errorBody);
    co_return delivered;
}

QCoro::Task<void> RcloneClient::upload(QString localPath, QString toDirectory, QString name,
                                       std::shared_ptr<Progress> progress,
                                       CancellationToken cancel) const {
    checkRemotePath(toDirectory);
    const QByteArray fileName = quotedFileName(name);
    auto file = std::make_unique<QFile>(localPath);
    if (!file->open(QIODevice::ReadOnly)) {
        throw FileError(*file);
    }

    // Every byte but the unreserved ones is percent-encoded: a "+" left as it is would reach
    // the service as a space.
    QUrl url = commandURL(QStringLiteral("operations/uploadfile"));
    url.setQuery(QString::fromLatin1("fs=" + QUrl::toPercentEncoding(fs_) +
                                     "&remote=" + QUrl::toPercentEncoding(toDirectory)),
                 QUrl::StrictMode);
    const QByteArray boundary = "zephrilon." + freshUuid().toLatin1();
    QNetworkRequest request = this->request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=" + boundary));

    // The part streams from the open file: the body is never held in memory whole.
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multiPart->setBoundary(boundary);
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"file\"; filename=\"" + fileName + '"');
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBodyDevice(file.get());
    const qint64 size = file->size();
    file.release()->setParent(multiPart);
    multiPart->append(part);

    const detail::ReplyPointer reply(network().post(request, multiPart));
    multiPart->setParent(reply.get());
    if (progress) {
        progress->setTotalUnitCount(size);
        // The body's bytes sent; the multipart framing adds a few hundred to the file's.
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress,
                         [progress, size](qint64 sent, qint64) {
                             progress->setCompletedUnitCount(std::min(sent, size));
                         });
    }
    co_await finish(reply.get(), std::move(cancel));
    if (progress) {
        progress->setCompletedUnitCount(size);
    }
}

}  // namespace zephrilon
