#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon::ContentDigest {

// The MD5 of the file's bytes as the drive gives them now (lower-case hex), read whole through
// the service and hashed as they arrive: nothing is kept in memory or on disk. What tells a
// file's content on a drive that keeps no hash. Throws the client's errors; a reply that ends
// before the size it announced throws TransportError.
QCoro::Task<QString> md5(RcloneClient client, QString path, CancellationToken cancel = {});

// The MD5 of the file's content (lower-case hex): the drive's own where it keeps one, else that
// of the bytes read back by md5(). Throws as md5() does.
QCoro::Task<QString> of(RcloneClient client, QString path, CancellationToken cancel = {});

}  // namespace zephrilon::ContentDigest
