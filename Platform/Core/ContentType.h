#pragma once

#include <QString>

namespace zephrilon::ContentType {

// Content types are MIME type names, looked up in the system's shared MIME database.

// The type of a file by the extension of its name alone (the text after the last ".", where
// that dot is not the name's first character). A name without one, or with one the database
// does not know, gives the generic application/octet-stream.
QString forFileName(const QString& name);

}  // namespace zephrilon::ContentType
