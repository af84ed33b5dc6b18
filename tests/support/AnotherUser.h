#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace zephrilon::fixtures {

// True when this process may run programs as another user (it is root and has setpriv).
bool canSwitchUser();

// A folder of root's in /tmp that every user may enter, holding files and folders of root's
// with the modes given: what another user may not read or change. Removed with what it holds.
class FolderOfRoot {
public:
    FolderOfRoot();

    QString path() const { return directory_.path(); }
    // A file with `content`, or a folder when there is none, at `relative` (its folders made
    // first, of mode 0755).
    void add(const QString& relative, std::optional<QByteArray> content, mode_t mode);

    // In a test run as another user (expectPassingAsNobody): the folder it was given.
    static std::optional<QString> given();

private:
    QTemporaryDir directory_;
};

// Runs this test program again as the user nobody, for the tests the gtest filter names, and
// fails the calling test unless they pass; skips it where this machine cannot run them so.
// They may work in `folder` (FolderOfRoot::given()). They run in a mount namespace of their own:
// there the FUSE device is open to every user, as on most systems (a container may keep it to
// root), and every mount they make goes with the namespace.
void expectPassingAsNobody(const QString& filter, const FolderOfRoot* folder = nullptr);

}  // namespace zephrilon::fixtures
