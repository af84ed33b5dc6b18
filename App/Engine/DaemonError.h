#pragma once

#include <QString>
#include <exception>
#include <string>

namespace zephrilon {

// A failed install of the background service, with the sentence shown to the user.
class DaemonError : public std::exception {
public:
    enum class Case {
        noContainer,  // "Zephrilon cannot reach its shared container. Reinstall the app."
        noPort,       // "No free local port was available for the background service."
    };

    explicit DaemonError(Case kind);

    Case kind() const { return kind_; }
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Case kind_;
    std::string what_;
};

}  // namespace zephrilon
