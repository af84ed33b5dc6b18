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
// Whether an error's text is a server refusing the drive's user name and password: an HTTP 401
// or 403 reply (its status line, as rclone relays it after the server's text: "…: 403
// Forbidden"), an SSH server that accepted none of the ways to sign in, FTP's 530, SMB's logon
// failure. A browser sign-in's refusal (OAuth) is not one: its own advice applies.
bool isRefusedSignIn(const QString& text);
// What a refused sign-in says.
QString refusedSignIn();
// The generic sentence for an error without text: "The operation could not be completed.
// (<type>.<case> error <code>.)".
QString generic(const QString& type, const QString& caseName, int code);

}  // namespace zephrilon::ErrorDescription
