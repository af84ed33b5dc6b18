#pragma once

#include <QString>
#include <exception>

namespace zephrilon::ErrorDescription {

// The sentence a notice shows for an error. An error with a text of its own gives that text; an
// RcloneError a sentence of its case that carries rclone's own reason where it gave one ("The
// drive answered: …"), and a reply that did not decode (DecodingError, whose text is a
// technical reason) the sentence for unreadable data.
QString of(const std::exception& error);
// Whether the error is a call to the service that went unanswered past its limit: the service
// may be alive, waiting on a drive that does not answer.
bool isSilence(const std::exception& error);
// The generic sentence for an error without text: "The operation could not be completed.
// (<type>.<case> error <code>.)".
QString generic(const QString& type, const QString& caseName, int code);
// The generic sentence of a wait that was cancelled.
QString cancellation();

}  // namespace zephrilon::ErrorDescription
