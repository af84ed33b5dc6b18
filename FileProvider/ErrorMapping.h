#pragma once

#include <QString>
#include <exception>

#include "Platform/FileProvider/FileProviderError.h"

namespace zephrilon::ErrorMapping {

// The File Provider code a failure is reported with, from which the host decides whether to
// retry, ask for credentials or give up:
// - a FileProviderError, or a manager error of the File Provider domain: its own code;
// - an RcloneError: by its case (a 5xx status, an unreachable service or a cancellation is
//   worth a retry; any other status or an empty reply is not), except that the drive's own
//   refusal of a name too long for it or of a file too large is excludedFromSync, and its
//   refusal for want of permission accessDenied ("permission denied") or operationNotPermitted
//   ("operation not permitted"), whatever the status;
// - a transport failure: notAuthenticated when it asks for authentication, else
//   serverUnreachable;
// - a request the client refused to send, or a reply that did not decode: cannotSynchronize,
//   since sending it again cannot help;
// - anything else (a catalog or file failure, a cancellation): serverUnreachable.
FileProviderError::Code code(const std::exception& error);
// The same for any thrown value; one that is no std::exception gives serverUnreachable.
FileProviderError::Code code(const std::exception_ptr& error);

// The failure's text for the log (never passed on to the host).
QString description(const std::exception_ptr& error);

}  // namespace zephrilon::ErrorMapping
