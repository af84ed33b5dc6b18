#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace zephrilon {

struct Provider;

// The backends the drive set-up offers first, and the names they are shown under.
namespace FeaturedBackend {

// The twelve featured backend type names, in display order.
const QStringList& names();
// Backend type name to the name shown to the user, one entry per featured backend.
const QMap<QString, QString>& friendlyNames();
// The friendly name of the provider's backend, else the provider's own description.
QString title(const Provider& provider);
// The name a drive of this backend type is shown under: its friendly name; for the two types
// that serve a folder of this computer, the names rclone's catalogue gives them ("Local Disk",
// "Alias for an existing remote"); else the type itself.
QString kindName(const QString& backend);

// The type name the tables here and in BackendStyle use for a backend rclone may spell
// otherwise: the installed rclone calls two backends "google cloud storage" and
// "google photos", which the tables know as "googlecloudstorage" and "googlephotos".
// Every other name comes back unchanged (names compare exactly, case-sensitive).
QString canonicalName(const QString& name);

}  // namespace FeaturedBackend
}  // namespace zephrilon
