#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace zephrilon {

// The temporary objects that uploads cut short may have left on the drive beside their files
// (their removal failed, or the service may still write them), to be removed once the drive
// answers again; and those of the uploads under way, which are left alone. Loop thread only.
class UploadLeftovers {
public:
    // Marks `temporary` as in use while it lives.
    class InUse {
    public:
        InUse(UploadLeftovers& leftovers, QString temporary)
            : leftovers_(leftovers), temporary_(std::move(temporary)) {
            ++leftovers_.inUse_[temporary_];
        }
        ~InUse() {
            if (--leftovers_.inUse_[temporary_] == 0) {
                leftovers_.inUse_.remove(temporary_);
            }
        }
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;

    private:
        UploadLeftovers& leftovers_;
        QString temporary_;
    };

    void add(const QString& temporary) { left_.insert(temporary); }
    void removed(const QString& temporary) { left_.remove(temporary); }
    // The leftovers no upload uses now.
    QStringList idle() const {
        QStringList idle;
        for (const QString& temporary : left_) {
            if (!inUse_.contains(temporary)) {
                idle.append(temporary);
            }
        }
        return idle;
    }
    // Whether removals run now: one round at a time.
    bool removing = false;

private:
    QSet<QString> left_;
    QHash<QString, int> inUse_;
};

}  // namespace zephrilon
