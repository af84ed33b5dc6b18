#pragma once

#include <QString>

namespace zephrilon {

// One registered drive as the File Provider layer knows it: built afresh from the drive for
// every call, so only the identifier identifies it.
struct FileProviderDomain {
    QString identifier;
    QString displayName;
    bool supportsSyncingTrash = true;
    bool supportsStringSearchRequest = true;
    // Set by the manager when it lists domains: false when the user switched the domain off,
    // or when this machine cannot mount file systems at all.
    bool userEnabled = true;
};

}  // namespace zephrilon
