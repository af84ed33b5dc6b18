#include <gtest/gtest.h>
#include <QDir>

#include "App/Updates/ProductLinks.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/Updater.h"
#include "support/OpenedURLs.h"

using namespace zephrilon;

TEST(ProductLinks, AreWebAddressesFromTheSettingsShownWithoutTheirScheme) {
    QDir(Paths::configFolder()).removeRecursively();
    EXPECT_TRUE(ProductLinks::productPage().isEmpty());
    EXPECT_TRUE(ProductLinks::downloadPage().isEmpty());
    const struct {
        const char* setting;
        const char* label;  // empty: no page
    } cases[] = {
        {"https://example.org", "example.org"},
        {"https://example.org/", "example.org"},
        {" https://example.org/zephrilon/download ", "example.org/zephrilon/download"},
        {"http://example.org:8080/get", "example.org/get"},
        {"file:///home/ann/zephrilon.deb", ""},
        {"javascript:alert(1)", ""},
        {"example.org", ""},
        {"", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.setting);
        Defaults::setValue(ProductLinks::productPageKey, QString::fromLatin1(row.setting));
        const QUrl page = ProductLinks::productPage();
        EXPECT_EQ(page.isEmpty(), row.label[0] == '\0');
        EXPECT_EQ(ProductLinks::label(page), QString::fromLatin1(row.label));
    }
}

TEST(Updater, OpensTheDownloadPageWhileThereIsOne) {
    QDir(Paths::configFolder()).removeRecursively();
    fixtures::OpenedURLs opened({QStringLiteral("https"), QStringLiteral("file")});
    const Updater updater(&ProductLinks::downloadPage);
    EXPECT_FALSE(updater.canCheckForUpdates());
    updater.checkForUpdates();
    EXPECT_TRUE(opened.urls.isEmpty());

    Defaults::setValue(ProductLinks::downloadPageKey,
                       QStringLiteral("https://example.org/zephrilon/download"));
    EXPECT_TRUE(updater.canCheckForUpdates());
    updater.checkForUpdates();
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://example.org/zephrilon/download")});
}
