#pragma once

#include <QString>
#include <stdexcept>

namespace zephrilon {

// A request the client refuses to send because the service would act on something other than
// what was meant: a remote path with an empty, "." or ".." segment (the service resolves those,
// even outside the drive), or an upload name it cannot carry intact. Nothing was sent.
class UnsafeRequestError : public std::invalid_argument {
public:
    explicit UnsafeRequestError(const QString& reason)
        : std::invalid_argument(reason.toStdString()) {}
};

// A setting of a remote the client refuses to send. rclone writes each setting into its
// configuration file as it is, one "key = value" line: a line break in a value starts a line of
// the file's own (another setting, of whoever typed the value), and other control characters
// or a value that opens with rclone's quotes ("`", three double quotes) read back as something
// else, or make the whole file unreadable at the next start. Nothing was sent.
class UnsafeSettingError : public UnsafeRequestError {
public:
    enum class Flaw { lineBreak, tab, controlCharacter, quote };

    UnsafeSettingError(const QString& key, Flaw flaw);

    // The setting's name, as rclone knows it ("host", "remote").
    const QString& key() const { return key_; }
    Flaw flaw() const { return flaw_; }

private:
    QString key_;
    Flaw flaw_;
};

}  // namespace zephrilon
