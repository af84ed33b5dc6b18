#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace zephrilon {

// The OAuth client a user downloads from the Google Cloud console ("Download JSON"): its ID, its
// secret and the project it belongs to. Read only; nothing is kept.
struct GoogleCredentials {
    // Why a file cannot be used, in words that say what to download instead.
    class ImportError : public std::exception {
    public:
        enum class Case { notJSON, missingClientID, missingClientSecret };

        explicit ImportError(Case kind);

        Case kind() const { return kind_; }
        QString description() const;
        const char* what() const noexcept override { return what_.c_str(); }

        bool operator==(const ImportError& other) const { return kind_ == other.kind_; }

    private:
        Case kind_;
        std::string what_;
    };

    QString clientID;                  // never empty
    QString clientSecret;              // never empty
    std::optional<QString> projectID;  // absent when the file has none that is a text

    bool operator==(const GoogleCredentials&) const = default;

    // Reads a client file: the object under "installed" (a desktop client), else under "web",
    // else the top level, and its "client_id", "client_secret" and "project_id", each taken as
    // it stands. Throws ImportError.
    static GoogleCredentials parse(const QByteArray& data);
};

}  // namespace zephrilon
