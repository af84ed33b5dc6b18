/*
 * Computes a file's MD5 through the rclone client. of() asks the drive for a stored hash first and
 * falls back to md5(), which downloads the whole file and hashes each piece as it arrives. The
 * receiver's callbacks refer to md5's own locals, so they must not run after md5 returns.
 */
#include "App/Engine/ContentDigest.h"

#include <QCryptographicHash>
#include <limits>
#include <optional>

namespace zephrilon::ContentDigest {

QCoro::Task<QString> md5(RcloneClient client, QString path, CancellationToken cancel) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    std::optional<qint64> announced;
    RcloneClient::RangeReceiver receiver;
    // Keeps the size the reply announces, if any, so the byte count can be checked once the
    // download ends.
    receiver.begin = [&announced](std::optional<qint64> objectSize) { announced = objectSize; };
    receiver.bytes = [&hash](QByteArrayView piece) { hash.addData(piece); };
    // Built before it is awaited: g++ 12 miscompiles a braced initializer inside a co_await
    // expression.
    const RcloneClient::ByteRange whole{0, std::numeric_limits<qint64>::max()};
    // The range runs from 0 to the largest qint64, so the whole file is read whatever its size.
    const qint64 received = co_await client.download(path, whole, std::move(receiver), cancel);
    // A reply shorter than announced counts as a lost connection. Without an announced size there
    // is no check.
    if (announced && received != *announced) {
        throw TransportError::connectionLost();
    }
    co_return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<QString> of(RcloneClient client, QString path, CancellationToken cancel) {
    // When the drive returns no MD5, the code falls through to reading the bytes.
    if (const auto stored =
            co_await client.hash(path, QStringLiteral("md5"), std::nullopt, cancel)) {
        // Lower-cased so that both ways give the same string as md5()'s hex.
        co_return stored->toLower();
    }
    co_return co_await md5(client, path, cancel);
}

}  // namespace zephrilon::ContentDigest
