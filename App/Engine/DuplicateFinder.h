#pragma once

#include <QList>

#include "App/Engine/DuplicateCandidate.h"
#include "App/Engine/DuplicateGroup.h"

namespace zephrilon::DuplicateFinder {

// Groups catalogued files into likely duplicates by metadata alone: files of equal size (at
// least `minimumSize`, and never empty ones) whose names are equal once put into canonical
// composition and lowercased. A candidate whose domain and path (exactly the same text) came
// earlier in the list is dropped. Each group's copies come by drive name, then path; the groups by
// wasted bytes (size × (copies − 1)), largest first, then by name, descending. Texts are ordered by
// their code points in canonical composition, without locale or case folding.
QList<DuplicateGroup> groups(const QList<DuplicateCandidate>& from, qint64 minimumSize);

}  // namespace zephrilon::DuplicateFinder
