#include "UpdatesTesting.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "Platform/Core/Async.h"
#include "Platform/Core/BundleInfo.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/Keychain.h"

namespace zephrilon::fixtures {

int closeSheet(QmlScene& scene, QQuickItem* sheet, bool byReturn) {
    QSignalSpy done(sheet, SIGNAL(done()));
    if (byReturn) {
        QTest::keyClick(&scene.window(), Qt::Key_Return);
    } else {
        scene.click(scene.find(QStringLiteral("done")));
    }
    return int(done.count());
}

QString checkInKey() {
    const auto part = [](const QByteArray& bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray token =
        part(R"({"alg":"HS256","typ":"JWT"})") + '.' +
        part(R"({"iss":"updates","ref":"zephrilon-test","role":"anon","iat":1700000000,)"
             R"("exp":2000000000,"x":""})") +
        '.' + part(QByteArray(32, '\x5a'));
    return QString::fromLatin1(token);
}

QString installIDFile() {
    return Paths::join(Paths::supportFolder(), QStringLiteral("secrets/Zephrilon~install-id"));
}

void configureCheckIn(const QString& address, const QString& key) {
    Defaults::setValue(UpdateService::addressKey, address);
    Defaults::setValue(UpdateService::apiKeyKey, key);
}

void CheckInTest::SetUp() {
    // A run of the whole program shares one home: each test starts with no settings and no
    // secrets.
    QDir(Paths::configFolder()).removeRecursively();
    QDir(Paths::dataHome()).removeRecursively();
    qputenv("ZEPHRILON_KEYCHAIN_BACKEND", "file");
    // The store is chosen (and the choice logged) now, not while a view is drawn.
    Keychain::usesFileStore();
    BundleInfo::overrideEntries(QVariantMap{{BundleInfo::shortVersionKey, QStringLiteral("1.4")}});
    configureCheckIn(stub_.baseURL().toString());
}

void CheckInTest::TearDown() {
    BundleInfo::overrideEntries(std::nullopt);
}

void CheckInTest::checkIn() {
    runToCompletion(service_.check());
}

void CheckInTest::checkInAnswered(const QByteArray& manifest, int status) {
    stub_.answer(status, manifest);
    checkIn();
}

}  // namespace zephrilon::fixtures
