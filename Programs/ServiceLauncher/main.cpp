// zephrilon-service: the rclone the app carries. The installed rclone lacks
// `config encryption check|set`; those two run here, in rclone's own format for an encrypted
// configuration. Every other command goes to the system's rclone unchanged; the log file of an
// `rcd` is kept to a bounded size beside it.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/LogFile.h"
#include "Shared/Rclone/RcloneConfigCrypt.h"

using namespace zephrilon;

namespace {

struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> config;
    std::optional<std::string> passwordCommand;
};

// Reads the arguments the way rclone does for the flags this program handles; other flags are
// taken as switches without a value.
Options parse(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::optional<std::string>* target = nullptr;
        std::string name = argument;
        std::optional<std::string> inlineValue;
        if (const auto equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        if (name == "--config") {
            target = &options.config;
        } else if (name == "--password-command") {
            target = &options.passwordCommand;
        }
        if (target != nullptr) {
            if (inlineValue) {
                *target = inlineValue;
            } else if (i + 1 < argc) {
                *target = argv[++i];
            }
        } else if (argument.empty() || argument[0] != '-') {
            options.positional.push_back(argument);
        }
    }
    return options;
}

void complain(const QString& message) {
    std::fprintf(stderr, "zephrilon-service: %s\n", qUtf8Printable(message));
}

// A password command is a space-separated list, with double quotes around an item that holds
// spaces ("" inside quotes for a quote), as rclone reads it.
QStringList splitCommand(const QString& text) {
    QStringList items;
    QString current;
    bool quoted = false;
    bool pending = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                current += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = true;
            pending = true;
        } else if (c == ' ') {
            if (pending) {
                items.append(current);
            }
            current.clear();
            pending = false;
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending) {
        items.append(current);
    }
    return items;
}

// Runs the password command; its output without surrounding line breaks is the password.
std::optional<QString> password(const Options& options) {
    if (!options.passwordCommand) {
        complain(QStringLiteral("config encryption needs --password-command"));
        return std::nullopt;
    }
    const QStringList command = splitCommand(QString::fromStdString(*options.passwordCommand));
    if (command.isEmpty()) {
        complain(QStringLiteral("the password command is empty"));
        return std::nullopt;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        complain(QStringLiteral("the password command failed"));
        return std::nullopt;
    }
    QByteArray output = process.readAllStandardOutput();
    while (!output.isEmpty() && (output.front() == '\n' || output.front() == '\r')) {
        output.remove(0, 1);
    }
    while (!output.isEmpty() && (output.back() == '\n' || output.back() == '\r')) {
        output.chop(1);
    }
    const QString text = QString::fromUtf8(output);
    if (text.trimmed().isEmpty()) {
        complain(QStringLiteral("the password command gave no password"));
        return std::nullopt;
    }
    return text;
}

int configEncryption(const std::string& action, const Options& options) {
    const QString path = QString::fromStdString(
        options.config.value_or(qEnvironmentVariable("RCLONE_CONFIG").toStdString()));
    if (path.isEmpty()) {
        complain(QStringLiteral("no configuration file given (--config)"));
        return 2;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        complain(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return 1;
    }
    const QByteArray content = file.readAll();
    file.close();
    const bool encrypted = RcloneConfigCrypt::isEncrypted(content);
    if (action == "check" && !encrypted) {
        complain(QStringLiteral("the configuration file is not encrypted"));
        return 1;
    }
    const auto secret = password(options);
    if (!secret) {
        return 1;
    }
    QByteArray plain = content;
    if (encrypted) {
        const auto opened = RcloneConfigCrypt::decrypt(content, *secret);
        if (!opened) {
            complain(QStringLiteral("the password does not open the configuration file"));
            return 1;
        }
        plain = *opened;
    }
    if (action == "check") {
        return 0;
    }
    try {
        AtomicFile::writePrivate(path, RcloneConfigCrypt::encrypt(plain, *secret));
    } catch (const std::exception& error) {
        complain(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}

// The value of the flag `name` ("--name value" or "--name=value"), as rclone reads it.
std::optional<std::string> valueOf(int argc, char* argv[], const std::string& name) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == name && i + 1 < argc) {
            return std::string(argv[i + 1]);
        }
        if (argument.rfind(name + "=", 0) == 0) {
            return argument.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// rclone appends to its log file and never rotates it: a small process beside the service keeps
// it to its bounded size, and ends with the service (this process, once it runs rclone).
void keepBounded(const std::string& log) {
    const pid_t service = ::getpid();
    if (::fork() != 0) {
        return;  // the service; without a fork, the log is left as rclone writes it
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const QString path = QString::fromStdString(log);
    using namespace std::chrono_literals;
    while (::getppid() == service) {
        std::this_thread::sleep_for(5s);
        LogFile::trim(path);
    }
    _exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
    const Options options = parse(argc, argv);
    const auto& words = options.positional;
    if (words.size() == 3 && words[0] == "config" && words[1] == "encryption" &&
        (words[2] == "check" || words[2] == "set")) {
        QCoreApplication app(argc, argv);
        return configEncryption(words[2], options);
    }
    if (!words.empty() && words[0] == "rcd") {
        if (const auto log = valueOf(argc, argv, "--log-file")) {
            keepBounded(*log);
        }
    }
    std::vector<char*> arguments{const_cast<char*>("rclone")};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    arguments.push_back(nullptr);
    execvp("rclone", arguments.data());
    std::fprintf(stderr, "zephrilon-service: cannot run rclone: %s\n", std::strerror(errno));
    return 127;
}
