/*
 * Picks the sentence shown when a share link could not be made. Any error other than an rclone
 * backend error gets one fixed sentence. A backend error's lowercased message is searched against
 * keyword groups in order, and the first group with a matching keyword supplies the sentence; with
 * no match, the raw message is appended.
 */
#include "App/Text/ShareLinkFailure.h"

#include <QStringList>

#include "Shared/Rclone/RcloneError.h"

namespace zephrilon::ShareLinkFailure {

QString message(const std::exception& error) {
    const auto* rclone = dynamic_cast<const RcloneError*>(&error);
    if (rclone == nullptr || rclone->kind() != RcloneError::Case::backend) {
        return QStringLiteral("That drive could not create a link.");
    }
    struct Group {
        QStringList keywords;
        const char* sentence;
    };
    // Order matters: the message is checked against a group's keywords before any later group's. A
    // message containing both "403" and "quota" gets the permission sentence.
    static const Group groups[] = {
        {{"noauth", "signer", "anonymous", "no credentials"},
         "This drive is connected without a sign-in, so it cannot create share links. Connect "
         "it with your own account to share from it."},
        {{"not supported", "unsupported", "didn't find section"},
         "This drive does not support share links."},
        {{"permission", "forbidden", "403", "access denied"},
         "Your account is not allowed to share this file."},
        {{"quota", "rate"}, "The provider is rate limiting right now. Try again shortly."},
    };
    const QString lowered = rclone->message().toLower();
    for (const Group& group : groups) {
        for (const QString& keyword : group.keywords) {
            if (lowered.contains(keyword)) {
                return QString::fromUtf8(group.sentence);
            }
        }
    }
    // The message is appended in its original case, not the lowercased copy that was searched.
    return QStringLiteral("That drive could not create a link: ") + rclone->message();
}

}  // namespace zephrilon::ShareLinkFailure
