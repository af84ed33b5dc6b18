/*
 * Keeps the mount's tree in `nodes_` (by inode), in `inodes_` (item identifier to inode) and in
 * each folder's children by name. Drive reports (`setChildren`, `learned`, `vanished`) first pass
 * `takesReport`. `nodeFor` then finds or makes the node, `replaceItem` swaps its item, and `show`
 * or `attach` places it. Changes made in the mount go through `addLocal`, `place`, `rebind` and
 * `release`. Taking a node off its place never erases it: `detach` queues it with `letGo`, and
 * `sweep` erases it later, once no parent, lookup, handle or `kept` holds it.
 */
#include "FileProvider/Host/InodeTable.h"

#include <time.h>
#include <unistd.h>
#include <utility>

#include "FileProvider/Host/LocalItem.h"

namespace zephrilon {

namespace {

// Turns milliseconds since the epoch into a timespec whose nanoseconds stay in 0..999999999.
// Division truncates toward zero, so a negative value borrows a second: -1500 ms gives seconds -1
// and rest -500, then -2 s plus 500 ms. A missing or invalid date gives `fallback`.
timespec timeOf(const std::optional<QDateTime>& date, const timespec& fallback) {
    if (!date || !date->isValid()) {
        return fallback;
    }
    const qint64 milliseconds = date->toMSecsSinceEpoch();
    qint64 seconds = milliseconds / 1000;
    qint64 rest = milliseconds % 1000;
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    return timespec{time_t(seconds), long(rest * 1000000)};
}

// "a/b/c" gives "a/b"; a name without a slash gives an empty string, which `folderAtPath` reads as
// the root.
QString parentOf(const QString& path) {
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QString() : path.left(slash);
}

}  // namespace

// The root is its own parent, so `detach` and `pathBelowMount` stop there. The trash is attached
// under the root as `trashName` before `named_` is set, so that attach reports nothing.
InodeTable::InodeTable(FileProviderItemPointer root, FileProviderItemPointer trash, PathOf pathOf,
                       ContentChanged contentChanged, Held held, Named named)
    : pathOf_(std::move(pathOf)),
      contentChanged_(std::move(contentChanged)),
      held_(std::move(held)),
      uid_(::getuid()),
      gid_(::getgid()) {
    // The modification time shown for items that report no valid date.
    clock_gettime(CLOCK_REALTIME, &started_);
    Node& rootNode = nodes_[rootInode];
    rootNode.inode = rootInode;
    rootNode.identifier = root->itemIdentifier();
    rootNode.item = std::move(root);
    rootNode.parent = rootInode;
    inodes_.insert(rootNode.identifier, rootInode);

    Node& trashNode = nodes_[trashInode];
    trashNode.inode = trashInode;
    trashNode.identifier = trash->itemIdentifier();
    trashNode.item = std::move(trash);
    inodes_.insert(trashNode.identifier, trashInode);
    attach(trashNode, rootNode, trashName);
    // Told from here on: the two containers are there from the start.
    named_ = std::move(named);
}

InodeTable::Node* InodeTable::find(Inode inode) {
    const auto it = nodes_.find(inode);
    return it == nodes_.end() ? nullptr : &it->second;
}

InodeTable::Node* InodeTable::findIdentifier(const QString& identifier) {
    const auto it = inodes_.constFind(identifier);
    return it == inodes_.constEnd() ? nullptr : find(*it);
}

InodeTable::Node* InodeTable::child(Inode folder, const QString& name) {
    Node* parent = find(folder);
    if (parent == nullptr) {
        return nullptr;
    }
    const auto it = parent->children.constFind(name);
    return it == parent->children.constEnd() ? nullptr : find(*it);
}

// `pathOf_` gives no path for the containers. The trash container is recognised by its identifier
// and shows at `trashName`; any other item without a path, the root included, gives an empty
// string.
QString InodeTable::drivePath(const FileProviderItem& item) const {
    if (const auto path = pathOf_(item)) {
        return *path;
    }
    return item.itemIdentifier() == nodes_.at(trashInode).identifier ? trashName : QString();
}

// A new node has parent 0, so it shows nowhere until the caller attaches or shows it; inode
// numbers come from a counter that only grows.
InodeTable::Node& InodeTable::nodeFor(const FileProviderItemPointer& item) {
    const QString identifier = item->itemIdentifier();
    if (Node* existing = findIdentifier(identifier)) {
        return *existing;
    }
    // The trash folder's own row is the trash container under another identifier.
    if (drivePath(*item) == trashName) {
        inodes_.insert(identifier, trashInode);
        return nodes_.at(trashInode);
    }
    const Inode inode = nextInode_++;
    Node& node = nodes_[inode];
    node.inode = inode;
    node.identifier = identifier;
    node.item = item;
    node.name = item->filename();
    inodes_.insert(identifier, inode);
    return node;
}

// Any one differing field, the drive path included, counts the report as a change.
bool InodeTable::sameAsShown(const FileProviderItem& shown,
                             const FileProviderItem& reported) const {
    return shown.itemVersion() == reported.itemVersion() &&
           shown.filename() == reported.filename() &&
           shown.parentItemIdentifier() == reported.parentItemIdentifier() &&
           shown.documentSize() == reported.documentSize() &&
           shown.contentModificationDate() == reported.contentModificationDate() &&
           shown.capabilities() == reported.capabilities() &&
           shown.contentPolicy() == reported.contentPolicy() && pathOf_(shown) == pathOf_(reported);
}

void InodeTable::replaceItem(Node& node, const FileProviderItemPointer& item) {
    if (node.inode == rootInode || node.inode == trashInode || node.item == item) {
        return;  // the containers keep the items they were made with
    }
    if (!node.gone && sameAsShown(*node.item, *item)) {
        // A listing again of what the node shows: the node keeps the item it has, so that
        // nothing counts it as changed and the drive's unchanged items take no memory twice.
        return;
    }
    // Only the content version counts. A rename or other metadata change keeps `contentSize` and
    // `timeKept` and does not call `contentChanged_`.
    const bool newContent =
        node.item->itemVersion().contentVersion != item->itemVersion().contentVersion;
    node.item = item;
    node.gone = false;
    if (newContent) {
        node.contentSize.reset();
        node.timeKept.reset();
        contentChanged_(node.identifier);
    }
}

void InodeTable::attach(Node& node, Node& folder, const QString& name,
                        std::optional<quint64> askedAt) {
    // Already in place: returning here keeps `listingChanges` and `named_` quiet.
    if (node.parent == folder.inode && node.name == name &&
        folder.children.value(name) == node.inode) {
        return;
    }
    if (Node* previous = child(folder.inode, name); previous != nullptr) {
        // With askedAt 5, a previous holder written at 7 keeps the name and the reported node
        // shows nowhere; a local holder keeps the name against a node from the drive.
        if ((previous->local && !node.local) || (askedAt && previous->writtenAt > *askedAt)) {
            // The file made here keeps its name until it reaches the drive, and one written
            // here since the drive was asked is newer than what it reports.
            detach(node);
            return;
        }
        detach(*previous);
    }
    // Leaves the old place first, so a rename within the same folder drops the old name.
    detach(node);
    node.name = name;
    node.parent = folder.inode;
    folder.children.insert(name, node.inode);
    ++folder.listingChanges;
    if (named_) {
        named_(folder.inode, name);
    }
}

// Parent 0 means the node is already shown nowhere. The node is queued for `sweep` even when its
// name had already passed to another node.
void InodeTable::detach(Node& node) {
    if (node.parent == 0 || node.inode == rootInode) {
        return;
    }
    Node& folder = nodes_.at(node.parent);
    // The name may already stand for another node, which must keep it.
    if (folder.children.value(node.name) == node.inode) {
        folder.children.remove(node.name);
        ++folder.listingChanges;
    }
    node.parent = 0;
    letGo(node.inode);
}

void InodeTable::letGo(Inode inode) {
    unreferenced_.append(inode);
}

// Repeats until the queue stays empty, because erasing a folder queues its children. A child c of
// an erased folder gets parent 0 and is erased on the next pass if nothing holds it. An inode
// queued twice is skipped the second time, because `find` no longer finds it.
QList<InodeTable::Inode> InodeTable::sweep(const std::function<bool(Inode)>& kept) {
    QList<Inode> erased;
    while (!unreferenced_.isEmpty()) {
        for (const Inode inode : std::exchange(unreferenced_, {})) {
            const auto it = nodes_.find(inode);
            if (it == nodes_.end() || inode == rootInode || inode == trashInode) {
                continue;
            }
            Node& node = it->second;
            if (node.parent != 0 || node.lookups > 0 || node.handles > 0 || kept(inode)) {
                continue;
            }
            for (const Inode child : std::as_const(node.children)) {
                nodes_.at(child).parent = 0;
                letGo(child);
            }
            // The identifier may have moved to another inode through `rebind` or `release`; that
            // mapping stays.
            if (inodes_.value(node.identifier) == inode) {
                inodes_.remove(node.identifier);
            }
            nodes_.erase(it);
            erased.append(inode);
        }
    }
    return erased;
}

// A report asked for before the node's last write is refused. A held node whose reported path
// differs from where it shows is released first. The report is then taken, and because the
// identifier is no longer mapped, `nodeFor` gives the item a fresh node.
bool InodeTable::takesReport(const Node& node, const FileProviderItem& item, quint64 askedAt) {
    if (node.writtenAt > askedAt) {
        return false;
    }
    if (node.inode != rootInode && node.inode != trashInode && held_ && held_(node.inode)) {
        // Reported elsewhere: its changes stay here, as a file of their own.
        const auto path = pathOf_(item);
        const auto shown = pathBelowMount(node.inode);
        if (path && shown && *path != *shown) {
            release(node.inode);
        }
    }
    return true;
}

void InodeTable::setChildren(Inode folderInode, const QList<FileProviderItemPointer>& items,
                             quint64 askedAt) {
    Node* folder = find(folderInode);
    if (folder == nullptr) {
        return;
    }
    QHash<Inode, bool> listed;
    // A refused report still marks its node as listed, so the second pass leaves it where it is.
    for (const FileProviderItemPointer& item : items) {
        if (Node* known = findIdentifier(item->itemIdentifier());
            known != nullptr && !takesReport(*known, *item, askedAt)) {
            listed.insert(known->inode, true);
            continue;
        }
        Node& node = nodeFor(item);
        if (node.inode == trashInode || node.inode == rootInode) {
            continue;
        }
        replaceItem(node, item);
        attach(node, *folder, item->filename(), askedAt);
        listed.insert(node.inode, true);
    }
    // Copied because `detach` and `release` change the children while the loop runs.
    const QList<Inode> shown = folder->children.values();
    for (const Inode inode : shown) {
        Node& node = nodes_.at(inode);
        // Children the listing left out are kept when they are the trash, local, or written after
        // the listing was asked for.
        if (listed.contains(inode) || inode == trashInode || node.local ||
            node.writtenAt > askedAt) {
            continue;
        }
        // A held child stays in place as a file of its own; any other child is detached and queued
        // for `sweep`.
        if (held_ && held_(inode)) {
            release(inode);
        } else {
            detach(node);
        }
    }
    folder->listed = true;
    folder->listedAt = Clock::now();
}

void InodeTable::learned(const FileProviderItemPointer& item, quint64 askedAt) {
    if (Node* known = findIdentifier(item->itemIdentifier());
        known != nullptr && !takesReport(*known, *item, askedAt)) {
        return;
    }
    Node& node = nodeFor(item);
    if (node.inode == trashInode || node.inode == rootInode) {
        return;
    }
    replaceItem(node, item);
    show(node, askedAt);
}

// Ignored for an unknown identifier, the containers, or a node written after the report was asked
// for; a held node is released instead of removed.
void InodeTable::vanished(const QString& identifier, quint64 askedAt) {
    Node* node = findIdentifier(identifier);
    if (node == nullptr || node->inode == rootInode || node->inode == trashInode ||
        node->writtenAt > askedAt) {
        return;
    }
    if (held_ && held_(node->inode)) {
        release(node->inode);
        return;
    }
    remove(identifier);
}

// Walks the names down from the root through the shown children. A missing name or a file on the
// way gives null.
InodeTable::Node* InodeTable::folderAtPath(const QString& path) {
    Node* folder = find(rootInode);
    if (path.isEmpty()) {
        return folder;
    }
    for (const QString& name : path.split('/')) {
        folder = child(folder->inode, name);
        if (folder == nullptr || !folder->isFolder()) {
            return nullptr;
        }
    }
    return folder;
}

// No `askedAt` is passed, so only a local file that already holds the name keeps it against this
// item.
void InodeTable::update(const FileProviderItemPointer& item) {
    Node& node = nodeFor(item);
    if (node.inode == trashInode || node.inode == rootInode) {
        return;
    }
    replaceItem(node, item);
    show(node);
}

// The folder comes from the item's path when it has one, otherwise from its reported parent
// identifier.
void InodeTable::show(Node& node, std::optional<quint64> askedAt) {
    const FileProviderItem& item = *node.item;
    Node* folder = nullptr;
    if (const auto path = pathOf_(item)) {
        folder = folderAtPath(parentOf(*path));
    } else {
        folder = findIdentifier(item.parentItemIdentifier());
    }
    // A node that already shows where the item now is stays there (its folder moved with it,
    // say): the folder's next listing only confirms it.
    const bool inPlace = folder != nullptr && node.parent == folder->inode &&
                         node.name == item.filename() &&
                         folder->children.value(node.name) == node.inode;
    // An unlisted folder where the node does not already show takes it nowhere; the node waits,
    // shown nowhere, until that folder is listed.
    if (folder != nullptr && (folder->listed || inPlace)) {
        attach(node, *folder, item.filename(), askedAt);
    } else if (node.parent != 0) {
        detach(node);
    } else {
        // A node that was never placed is still queued, so `sweep` can drop it if nothing holds
        // it.
        letGo(node.inode);
    }
}

InodeTable::Node& InodeTable::addLocal(Inode folder, const QString& name,
                                       FileProviderItemPointer item) {
    const Inode inode = nextInode_++;
    Node& node = nodes_[inode];
    node.inode = inode;
    node.identifier = item->itemIdentifier();
    node.item = std::move(item);
    node.local = true;
    inodes_.insert(node.identifier, inode);
    attach(node, nodes_.at(folder), name);
    return node;
}

void InodeTable::place(Inode inode, Inode folder, const QString& name) {
    attach(nodes_.at(inode), nodes_.at(folder), name);
}

// When the identifier changes, any other node holding it is detached and marked gone.
// `contentChanged_` is told both the old and the new identifier.
void InodeTable::rebind(Inode inode, const FileProviderItemPointer& item) {
    Node& node = nodes_.at(inode);
    const QString identifier = item->itemIdentifier();
    if (identifier != node.identifier) {
        if (Node* other = findIdentifier(identifier); other != nullptr && other != &node) {
            detach(*other);
            other->gone = true;
            contentChanged_(identifier);
        }
        if (inodes_.value(node.identifier) == inode) {
            inodes_.remove(node.identifier);
        }
        contentChanged_(node.identifier);
        node.identifier = identifier;
        inodes_.insert(identifier, inode);
    }
    // Cleared before `replaceItem` and `show`, so the node is placed like any drive item from now
    // on.
    node.local = false;
    replaceItem(node, item);
    show(node);
}

// The node keeps its name and place, but gets a LocalItem made from its parent's identifier and
// its name. The old identifier is unmapped only if it still points here, and `contentSize` is
// reset while `timeKept` stays.
void InodeTable::release(Inode inode) {
    Node& node = nodes_.at(inode);
    if (node.local || inode == rootInode || inode == trashInode) {
        return;
    }
    const QString parent = node.parent != 0 ? nodes_.at(node.parent).identifier : QString();
    auto item = std::make_shared<LocalItem>(parent, node.name);
    if (inodes_.value(node.identifier) == inode) {
        inodes_.remove(node.identifier);
    }
    contentChanged_(node.identifier);
    node.identifier = item->itemIdentifier();
    node.item = std::move(item);
    node.local = true;
    node.contentSize.reset();
    inodes_.insert(node.identifier, inode);
}

// The node stays in `nodes_` until `sweep` erases it; `gone` lets a later report bring it back.
void InodeTable::remove(const QString& identifier) {
    Node* node = findIdentifier(identifier);
    if (node == nullptr || node->inode == rootInode || node->inode == trashInode) {
        return;
    }
    detach(*node);
    node->gone = true;
    contentChanged_(identifier);
}

// The root gives "" (no names joined); any ancestor with parent 0 gives none.
std::optional<QString> InodeTable::pathBelowMount(Inode inode) const {
    QStringList names;
    const Node* node = &nodes_.at(inode);
    while (node->inode != rootInode) {
        if (node->parent == 0) {
            return std::nullopt;
        }
        names.prepend(node->name);
        node = &nodes_.at(node->parent);
    }
    return names.join('/');
}

// Modes: a folder that may be read and written is 0755 and a read-only one 0555; a file is 0644 or
// 0444; writing alone gives 0200. Size prefers `contentSize`, then the item's size, then 0; blocks
// round up, so 1000 bytes count 2. All three times are `timeKept`, else the item's date, else
// `started_`.
struct stat InodeTable::attributes(const Node& node) const {
    struct stat attributes {};
    const FileProviderItem& item = *node.item;
    const FileProviderItemCapabilities capabilities = item.capabilities();
    const bool reading = capabilities.testFlag(FileProviderItemCapability::allowsReading);
    const bool writing = capabilities.testFlag(FileProviderItemCapability::allowsWriting);
    attributes.st_ino = node.inode;
    attributes.st_uid = uid_;
    attributes.st_gid = gid_;
    attributes.st_nlink = 1;
    if (node.isFolder()) {
        attributes.st_mode = S_IFDIR | (reading ? 0555 : 0) | (writing ? 0200 : 0);
    } else {
        attributes.st_mode = S_IFREG | (reading ? 0444 : 0) | (writing ? 0200 : 0);
        attributes.st_size = node.contentSize.value_or(item.documentSize().value_or(0));
        attributes.st_blocks = (attributes.st_size + 511) / 512;
    }
    attributes.st_blksize = 4096;
    attributes.st_mtim = node.timeKept.value_or(timeOf(item.contentModificationDate(), started_));
    attributes.st_ctim = attributes.st_mtim;
    attributes.st_atim = attributes.st_mtim;
    return attributes;
}

}  // namespace zephrilon
