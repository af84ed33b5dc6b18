#pragma once

#include <QString>
#include <QTemporaryDir>

namespace zephrilon::fixtures {

// A temporary HOME for the whole test process, removed at exit. XDG variables that would
// point elsewhere are cleared, so every path the product derives lands inside it.
class TestHome {
public:
    TestHome();
    ~TestHome();

    static QString path();

private:
    QTemporaryDir directory_;
    QByteArray previousHome_;
};

}  // namespace zephrilon::fixtures
