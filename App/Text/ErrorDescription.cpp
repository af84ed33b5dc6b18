#include "App/Text/ErrorDescription.h"

#include "Platform/Core/DecodingError.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon::ErrorDescription {

QString of(const std::exception& error) {
    if (const auto* rclone = dynamic_cast<const RcloneError*>(&error)) {
        // what() starts with the case's name, followed by its payload in parentheses.
        const QString described = QString::fromUtf8(rclone->what());
        return generic(QStringLiteral("RcloneError"), described.section(QLatin1Char('('), 0, 0),
                       int(rclone->kind()));
    }
    if (dynamic_cast<const DecodingError*>(&error)) {
        // Its text says which key or value was wrong: for the log, not for the user.
        return QStringLiteral(
            "The data could not be read because it is not in the correct "
            "format.");
    }
    return QString::fromUtf8(error.what());
}

QString generic(const QString& type, const QString& caseName, int code) {
    return QStringLiteral("The operation could not be completed. (%1.%2 error %3.)")
        .arg(type, caseName, QString::number(code));
}

QString cancellation() {
    return generic(QStringLiteral("CancellationError"), QStringLiteral("cancelled"), 1);
}

}  // namespace zephrilon::ErrorDescription
