#pragma once

#include <gtest/gtest.h>
#include <QByteArray>
#include <QQuickItem>
#include <QString>

#include "App/Updates/UpdateService.h"
#include "support/HttpStub.h"
#include "support/QmlScene.h"

namespace zephrilon::fixtures {

// Closes a sheet by pressing Return, or else its "Done" button; how often it emitted done().
int closeSheet(QmlScene& scene, QQuickItem* sheet, bool byReturn);

// A key of the form the update service gives out: a JSON Web Token of 208 characters.
QString checkInKey();
// The file store's file of the install identifier (the store is the file store in these tests).
QString installIDFile();

// Points the check-in at `address` with `key` (either empty for none).
void configureCheckIn(const QString& address, const QString& key = checkInKey());

// For tests of the update check-in against a stub of the update service: secrets in the file
// store, the bundle at version 1.4, the check-in set up to reach the stub.
class CheckInTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One check-in, run to its end.
    void checkIn();
    // The stub answers with this manifest, then a check-in runs.
    void checkInAnswered(const QByteArray& manifest, int status = 200);

    HttpStub stub_;
    UpdateService service_;
};

}  // namespace zephrilon::fixtures
