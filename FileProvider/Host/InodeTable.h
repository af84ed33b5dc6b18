#pragma once

#include <sys/stat.h>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>

#include "Platform/FileProvider/FileProviderItem.h"

namespace zephrilon {

// The tree the mount shows: one node per item identifier, numbered once for the host's life,
// and each folder's children by name once they are known. Items are placed under the folder
// their drive path names, not under the parent they report: the extension gives every row in
// the trash the trash container as parent, while the mount shows the trash's folders as they
// are. The trash folder's own row stands for the trash container. Loop thread only.
class InodeTable {
public:
    using Inode = quint64;
    using Clock = std::chrono::steady_clock;

    static constexpr Inode rootInode = 1;
    static constexpr Inode trashInode = 2;
    // The name the trash container has at the root, and its drive path.
    static inline const QString trashName = QStringLiteral(".zephrilon-trash");

    struct Node {
        Inode inode = 0;
        QString identifier;
        FileProviderItemPointer item;
        QString name;       // the name in its folder
        Inode parent = 0;   // 0: shown nowhere (gone, or moved to a folder not known yet)
        bool gone = false;  // deleted on the drive
        // Folders: the children once listed, and when.
        QHash<QString, Inode> children;
        bool listed = false;
        Clock::time_point listedAt;
        quint64 listingChanges = 0;  // counts changes of `children`
        // Files: the size the content showed when it ended before the item's size.
        std::optional<qint64> contentSize;
        // Made in the mount, not on the drive yet: listings leave it where it is, and it keeps
        // its name against an item the drive lists under the same name.
        bool local = false;

        bool isFolder() const { return item->isFolder(); }
    };

    // The drive path of an item (its catalog row's path), or none for the containers.
    using PathOf = std::function<std::optional<QString>(const FileProviderItem&)>;
    // Called when an item's content version changes or the item goes.
    using ContentChanged = std::function<void(const QString& identifier)>;

    InodeTable(FileProviderItemPointer root, FileProviderItemPointer trash, PathOf pathOf,
               ContentChanged contentChanged);

    Node* find(Inode inode);
    Node* findIdentifier(const QString& identifier);
    // A child shown in `folder`.
    Node* child(Inode folder, const QString& name);

    // Replaces a folder's children with a complete listing of it.
    void setChildren(Inode folder, const QList<FileProviderItemPointer>& items);
    // Takes a changed item: updates its node and shows it in the folder its path names, when
    // that folder's children are known; otherwise it shows nowhere until that folder is listed.
    void update(const FileProviderItemPointer& item);
    // The item was deleted on the drive.
    void remove(const QString& identifier);

    // Adds a file made in the mount under `folder`, with an item of its own until the drive
    // has it.
    Node& addLocal(Inode folder, const QString& name, FileProviderItemPointer item);
    // Shows the node in `folder` under `name` (a rename the drive does not know of yet).
    void place(Inode inode, Inode folder, const QString& name);
    // The node now stands for `item` (a rename, a move or a first upload gave the item another
    // identifier, or the node's item changed): it takes the item's identifier from any node
    // that had it, which goes, and shows where the item's path names.
    void rebind(Inode inode, const FileProviderItemPointer& item);

    // The path below the mount of a shown node ("" for the root), or none when it is not
    // shown.
    std::optional<QString> pathBelowMount(Inode inode) const;
    // The drive path an item shows at: its row's path, or the containers' own.
    QString drivePath(const FileProviderItem& item) const;

    // What stat() shows for a node. The owner is the host's user; folders are 0755 and files
    // 0644, less the reading and writing their capabilities deny.
    struct stat attributes(const Node& node) const;

private:
    Node& nodeFor(const FileProviderItemPointer& item);
    // Takes a new item for an existing node, noting a change of content version.
    void replaceItem(Node& node, const FileProviderItemPointer& item);
    void attach(Node& node, Node& folder, const QString& name);
    // Shows the node in the folder its item's path names, when that folder is listed.
    void show(Node& node);
    void detach(Node& node);
    Node* folderAtPath(const QString& path);

    PathOf pathOf_;
    ContentChanged contentChanged_;
    std::unordered_map<Inode, Node> nodes_;  // elements stay in place as it grows
    QHash<QString, Inode> inodes_;           // item identifier -> inode
    Inode nextInode_ = trashInode + 1;
    uid_t uid_;
    gid_t gid_;
    timespec started_;
};

}  // namespace zephrilon
