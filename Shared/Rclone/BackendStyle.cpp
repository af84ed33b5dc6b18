/*
 * Maps a backend type name to a symbol name and a hue through a table built once, on first use.
 * Names first go through FeaturedBackend::canonicalName, so rclone's two spaced spellings find
 * their rows; any name the table lacks gets the shared default style.
 */
#include "Shared/Rclone/BackendStyle.h"

#include <QHash>

#include "Shared/Rclone/FeaturedBackend.h"

namespace zephrilon::BackendStyle {

namespace {

struct Style {
    const char* symbol = nullptr;
    double hue = 0;
};

const Style otherStyle{"externaldrive.fill", 238};

const QHash<QString, Style>& styles() {
    // A function-local static initializer, which C++ runs once even when several threads reach it
    // together. Each row lists the names that share one style.
    static const QHash<QString, Style> table = [] {
        const struct {
            std::initializer_list<const char*> names;
            Style style;
        } rows[] = {
            {{"s3"}, {"cylinder.split.1x2.fill", 32}},
            {{"googlecloudstorage"}, {"cylinder.split.1x2.fill", 128}},
            {{"azureblob", "swift"}, {"cylinder.split.1x2.fill", 238}},
            {{"b2"}, {"flame.fill", 8}},
            {{"sftp", "ftp"}, {"terminal.fill", 268}},
            {{"smb", "nfs"}, {"server.rack", 268}},
            {{"webdav", "http"}, {"globe", 178}},
            {{"drive", "googlephotos"}, {"triangle.fill", 128}},
            {{"dropbox"}, {"shippingbox.fill", 210}},
            {{"onedrive"}, {"cloud.fill", 210}},
            {{"box"}, {"cube.box.fill", 200}},
            {{"mega"}, {"externaldrive.badge.icloud", 350}},
            {{"pcloud"}, {"externaldrive.badge.icloud", 150}},
            {{"koofr"}, {"externaldrive.badge.icloud", 238}},
            {{"local", "alias"}, {"internaldrive.fill", 238}},
            {{"crypt"}, {"lock.fill", 238}},
        };
        QHash<QString, Style> byName;
        for (const auto& row : rows) {
            for (const char* name : row.names) {
                // A name listed in two rows would keep the later row's style; no name here appears
                // twice.
                byName.insert(QLatin1String(name), row.style);
            }
        }
        return byName;
    }();
    return table;
}

Style styleOf(const QString& backend) {
    // Example: "google cloud storage" becomes "googlecloudstorage" and gets
    // "cylinder.split.1x2.fill" with hue 128, while an unlisted "ftps" gets otherStyle.
    return styles().value(FeaturedBackend::canonicalName(backend), otherStyle);
}

}  // namespace

QString symbol(const QString& backend) {
    return QLatin1String(styleOf(backend).symbol);
}

double hue(const QString& backend) {
    return styleOf(backend).hue;
}

}  // namespace zephrilon::BackendStyle
