#pragma once

#include <functional>
#include <memory>

#include "FileProvider/Host/InodeTable.h"
#include "Platform/FileProvider/FileProviderDomain.h"
#include "Platform/FileProvider/FileProviderReplicatedExtension.h"

namespace zephrilon::HostProcess {

// The extension that serves a domain, and how to read an item's drive path from its items.
// Made again whenever the service's configuration changes.
struct Extension {
    std::unique_ptr<FileProviderReplicatedExtension> extension;
    InodeTable::PathOf pathOf;
};
using MakeExtension = std::function<Extension(const FileProviderDomain&)>;

// The host's life, for the domain named on the command line (`--domain <identifier>
// [--folder-cache-seconds <seconds>] [--cache-limit-bytes <bytes>]`): prepares the domain's folders
// and mount point, mounts, serves until SIGTERM or SIGINT, then unmounts. When the domain
// cannot be served at all it records why (FileProviderHost::recordFailure) and ends with
// FileProviderHost::finishedStatus. Returns the exit status.
int run(const MakeExtension& makeExtension);

}  // namespace zephrilon::HostProcess
