#pragma once

#include <QString>

namespace zephrilon::fixtures {

// Makes a file or folder immutable for the life of the object (chattr +i): nothing may change
// it, nor (for a folder) add, remove or rename what it holds, root included. The flag is taken
// off again when this goes, also when the test fails.
class Immutable {
public:
    explicit Immutable(QString path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    // Whether the flag holds: the system refuses to let even this process change the path. A
    // test skips where it does not (chattr needs root and a file system that keeps the flag).
    bool holds() const;

private:
    QString path_;
    bool made_ = false;
};

}  // namespace zephrilon::fixtures
