#include "Platform/Core/Utf8.h"

#include <QStringDecoder>

namespace zephrilon::Utf8 {

QString text(QByteArrayView utf8) {
    // QString::fromUtf8 differs only there, and costs half a decoder's work.
    if (!utf8.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(utf8);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

std::optional<QString> exactText(QByteArrayView bytes) {
    QString decoded = text(bytes);
    // The round trip is the test: whatever the decoder replaced or took apart comes back as
    // other bytes.
    if (decoded.toUtf8() != bytes) {
        return std::nullopt;
    }
    return decoded;
}

}  // namespace zephrilon::Utf8
