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

// The tree the mount shows: one node per item identifier, never numbered twice in the host's
// life, and each folder's children by name once they are known. A node goes once the kernel
// has forgotten it and it shows nowhere. Items are placed under the folder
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
        // The host's count of its own writes when one last changed the node: what the drive
        // reported from a listing asked for before then is older than the node.
        quint64 writtenAt = 0;
        // A modification time set through the mount that the drive does not keep: shown in
        // place of the item's until the item's content changes.
        std::optional<timespec> timeKept;
        // The kernel's references to the node (its lookup count) and the open files on it. A
        // node that neither holds and that shows nowhere goes from the table (sweep()).
        quint64 lookups = 0;
        int handles = 0;

        bool isFolder() const { return item->isFolder(); }
    };

    // The drive path of an item (its catalog row's path), or none for the containers.
    using PathOf = std::function<std::optional<QString>(const FileProviderItem&)>;
    // Called when an item's content version changes or the item goes.
    using ContentChanged = std::function<void(const QString& identifier)>;
    // Whether a file holds changes the drive does not have, or is open for writing: it stays at
    // its place when the drive reports its item gone or moved (its changes then make a file of
    // their own there).
    using Held = std::function<bool(Inode)>;
    // Called when a name in a folder comes to stand for a node.
    using Named = std::function<void(Inode folder, const QString& name)>;

    InodeTable(FileProviderItemPointer root, FileProviderItemPointer trash, PathOf pathOf,
               ContentChanged contentChanged, Held held, Named named);

    Node* find(Inode inode);
    Node* findIdentifier(const QString& identifier);
    // A child shown in `folder`.
    Node* child(Inode folder, const QString& name);

    // What the drive reported, from a listing or a change enumeration asked for when the
    // host's write count was `askedAt`: a node written since then keeps what it shows, and a
    // held node whose item went or moved stays where it is as a file of its own.
    //
    // Replaces a folder's children with a complete listing of it.
    void setChildren(Inode folder, const QList<FileProviderItemPointer>& items, quint64 askedAt);
    // An item changed on the drive.
    void learned(const FileProviderItemPointer& item, quint64 askedAt);
    // An item was deleted on the drive.
    void vanished(const QString& identifier, quint64 askedAt);

    // Takes the item as it is now: updates its node and shows it in the folder its path names,
    // when that folder's children are known; otherwise it shows nowhere until that folder is
    // listed.
    void update(const FileProviderItemPointer& item);
    // The item was deleted.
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
    // The node no longer stands for its item (the drive gave the item's identifier to another
    // file, or deleted it): it stays at its place as a file the drive does not have, and the
    // item shows anew when it is next reported.
    void release(Inode inode);

    // The node may have lost its last reference: the next sweep looks at it.
    void letGo(Inode inode);
    // Removes the nodes that show nowhere and that neither the kernel, an open file nor
    // `kept` holds (a folder's children then show nowhere either); returns their inodes. Their
    // items show anew, under new inodes, when they are next reported.
    QList<Inode> sweep(const std::function<bool(Inode)>& kept);
    std::size_t size() const { return nodes_.size(); }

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
    // Whether a reported item shows as the node's item does, at the same place.
    bool sameAsShown(const FileProviderItem& shown, const FileProviderItem& reported) const;
    // Shows the node in `folder` under `name`, in place of what showed there, except a file made
    // in the mount and, for what the drive reported (`askedAt`), a node written since.
    void attach(Node& node, Node& folder, const QString& name,
                std::optional<quint64> askedAt = std::nullopt);
    // Shows the node in the folder its item's path names, when that folder is listed or the node
    // already shows there.
    void show(Node& node, std::optional<quint64> askedAt = std::nullopt);
    // Whether the drive's report `item`, asked for at `askedAt`, may change the node.
    bool takesReport(const Node& node, const FileProviderItem& item, quint64 askedAt);
    void detach(Node& node);
    Node* folderAtPath(const QString& path);

    PathOf pathOf_;
    ContentChanged contentChanged_;
    Held held_;
    Named named_;
    std::unordered_map<Inode, Node> nodes_;  // elements stay in place as it grows
    QHash<QString, Inode> inodes_;           // item identifier -> inode
    // Nodes that may have lost their last reference, for the next sweep.
    QList<Inode> unreferenced_;
    Inode nextInode_ = trashInode + 1;
    uid_t uid_;
    gid_t gid_;
    timespec started_;
};

}  // namespace zephrilon
