/*
 * Builds a reproducible random tree. One mt19937_64 seeded from seed draws every choice in a fixed
 * order, folders first and then files, so the same seed and shape repeat the same names, sizes and
 * times.
 */
#include "support/FileTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <random>
#include <vector>

namespace zephrilon::fixtures {

namespace {

const QStringList words{
    QStringLiteral("report"),     QStringLiteral("Photos"),  QStringLiteral("Résumé"),
    QStringLiteral("notes 2024"), QStringLiteral("archive"), QStringLiteral("draft"),
    QStringLiteral("Budget"),     QStringLiteral("trip"),    QStringLiteral("idées"),
    QStringLiteral("scans"),
};
const QStringList extensions{QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("txt"),
                             QStringLiteral("docx"), QStringLiteral("bin")};

struct Folder {
    QString path;
    int depth = 0;
};

}  // namespace

bool makeFileTree(const QString& root, std::uint64_t seed, const FileTreeShape& shape) {
    std::mt19937_64 engine(seed);
    // A uniform draw from 0 to bound-1. Bound is never zero here, since words, extensions, folders
    // and parents all start non-empty.
    const auto below = [&engine](qint64 bound) {
        return qint64(std::uniform_int_distribution<qint64>(0, bound - 1)(engine));
    };

    std::vector<Folder> folders{{root, 0}};
    // Folders that may still take children: those less than `depth` levels deep.
    std::vector<std::size_t> parents{0};
    for (qint64 number = 0; number < shape.folders; ++number) {
        const Folder& parent = folders[parents[std::size_t(below(qint64(parents.size())))]];
        // The running number makes each name unique, so mkdir never meets a folder already made by
        // this call.
        const QString name = QStringLiteral("%1 %2").arg(words[below(words.size())]).arg(number);
        Folder folder{parent.path + QLatin1Char('/') + name, parent.depth + 1};
        if (!QDir().mkdir(folder.path)) {
            return false;
        }
        // Only folders still above the depth limit can take children. With depth 1, no folder
        // joins parents, so all folders go directly under the root.
        if (folder.depth < shape.depth) {
            parents.push_back(folders.size());
        }
        folders.push_back(std::move(folder));
    }

    for (qint64 number = 0; number < shape.files; ++number) {
        const Folder& folder = folders[std::size_t(below(qint64(folders.size())))];
        const QString path = QStringLiteral("%1/%2-%3.%4")
                                 .arg(folder.path, words[below(words.size())])
                                 .arg(number)
                                 .arg(extensions[below(extensions.size())]);
        QFile file(path);
        // resize extends the empty file without writing data, to a size from 0 to maxFileSize
        // inclusive.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(below(shape.maxFileSize + 1))) {
            return false;
        }
        file.close();
        // Seconds are drawn from a fixed window 250,000,000 wide and nanoseconds from below a
        // billion; access and modification times are set to the same value.
        const timespec time{time_t(1'500'000'000 + below(250'000'000)), long(below(1'000'000'000))};
        const timespec times[2] = {time, time};
        if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace zephrilon::fixtures
