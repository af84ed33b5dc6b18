// The legal notices the program carries, against what the build ships and links.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Updates/AboutViewModel.h"

using namespace zephrilon;

namespace {

// 67 copies of U+2500 on a line of their own; each one marks the start of a section.
const QString rule = QString(67, QChar(0x2500));

// The names that open the notices' sections.
QStringList sectionNames(const QString& notices) {
    QStringList names;
    const QStringList lines = notices.split(u'\n');
    // Stops one short of the end, so lines.at(i + 1) is always valid; a rule on the very last line
    // names nothing.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i) == rule) {
            names.append(lines.at(i + 1));
        }
    }
    return names;
}

QString bin() {
    // The programs are taken to be built beside the test executable.
    return QCoreApplication::applicationDirPath();
}

QString resources() {
    // cleanPath folds the "/.." away, giving the resources folder beside bin.
    return QDir::cleanPath(bin() + QStringLiteral("/../share/zephrilon"));
}

// The programs the app carries, all named zephrilon...: those of bin/ (beside the tests and the
// benchmarks) and the helper programs among its resources.
QStringList programs() {
    QStringList found;
    for (const QString& folder : {bin(), resources()}) {
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Executable)) {
            const QString name = file.fileName();
            QFile program(file.absoluteFilePath());
            // The first four bytes must be the ELF magic. This skips scripts and other non-ELF
            // executables; a file that cannot be opened also counts as non-ELF.
            const bool elf = program.open(QIODevice::ReadOnly) && program.read(4) ==
                                                                      "\x7f"
                                                                      "ELF";
            // The name prefix leaves out the tests and benchmarks that share bin/.
            if (elf && name.startsWith(QLatin1String("zephrilon"))) {
                found.append(file.absoluteFilePath());
            }
        }
    }
    return found;
}

QStringList neededLibraries(const QString& program) {
    // readelf -d lists the dynamic section; each needed library appears in square brackets on a
    // "(NEEDED)" line.
    const fixtures::Run run =
        fixtures::runProgram(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
    QStringList needed;
    // Captures the bracketed name: a line ending "(NEEDED) Shared library: [libsodium.so.23]"
    // yields "libsodium.so.23".
    static const QRegularExpression entry(QStringLiteral(R"(\(NEEDED\).*\[(.+)\])"));
    for (const QString& line : QString::fromUtf8(run.output).split(u'\n')) {
        if (const auto match = entry.match(line); match.hasMatch()) {
            needed.append(match.captured(1));
        }
    }
    return needed;
}

bool linksSQLiteCpp(const QString& program) {
    const fixtures::Run run =
        fixtures::runProgram(QStringLiteral("nm"), {QStringLiteral("-C"), program});
    return run.output.contains(" SQLite::");
}

}  // namespace

TEST(LegalNotices, KeepTheirShape) {
    const QString notices = AboutViewModel::notices();
    ASSERT_FALSE(notices.isEmpty());
    // No trailing newline, so the last split line is real text rather than an empty string.
    EXPECT_FALSE(notices.endsWith(u'\n'));
    const QStringList lines = notices.split(u'\n');
    EXPECT_EQ(lines.first(), "Zephrilon");
    EXPECT_TRUE(lines.at(1).startsWith("Copyright"));
    EXPECT_EQ(lines.at(2), "");
    EXPECT_EQ(lines.at(3),
              "This application includes the following components, used under the terms");
    EXPECT_EQ(lines.at(4), "reproduced below.");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Each failure names its line counting from 1, hence i + 1.
        EXPECT_LE(lines.at(i).size(), 75) << "line " << i + 1;
        EXPECT_FALSE(lines.at(i).endsWith(u' ')) << "line " << i + 1;
        if (lines.at(i) == rule) {
            // Each section is set off by an empty line and names its component.
            EXPECT_EQ(lines.value(i - 1), "") << "line " << i + 1;
            EXPECT_FALSE(lines.value(i + 1).isEmpty()) << "line " << i + 2;
        }
    }
    // Each section but the public-domain one reproduces its licence's terms.
    const QStringList sections = notices.split(rule);
    for (const QString& section : sections.mid(1)) {
        const QString name = section.section(u'\n', 1, 1);
        // SQLite is public domain, so it has no licence terms to find.
        if (name == QLatin1String("SQLite")) {
            continue;
        }
        static const QRegularExpression terms(
            QStringLiteral("Permission (is hereby granted|to use)|Redistribution and use|"
                           "GNU LESSER GENERAL PUBLIC LICENSE"));
        EXPECT_TRUE(terms.match(section).hasMatch()) << name.toStdString();
    }
}

TEST(LegalNotices, CreditWhatTheProgramsLinkAndNothingElse) {
    // Each third-party library by the start of its file name, and its section.
    const QList<std::pair<QString, QString>> sectionOfLibrary{
        {"libQt6", "Qt 6"},
        {"libQCoro6", "QCoro"},
        {"libqt6keychain", "QtKeychain"},
        {"libfuse3", "libfuse"},
        {"libsodium", "libsodium"},
        {"libsqlite3", "SQLite"},
        {"libfontconfig", "Fontconfig"},
        {"libxcb.so", "libxcb"},
    };
    // The C library and the compiler's runtime need no credit.
    const QStringList exempt{"libc.so",  "libm.so",       "libstdc++.so", "libgcc_s.so",
                             "ld-linux", "libpthread.so", "libdl.so",     "librt.so"};

    const QStringList found = programs();
    for (const QString& expected :
         {bin() + "/zephrilon", bin() + "/zephrilon-mcp", bin() + "/zephrilon-fileprovider",
          resources() + "/zephrilon-service"}) {
        // Each of the four programs must be found, so the loop below cannot pass by checking fewer
        // programs.
        ASSERT_TRUE(found.contains(expected)) << found.join(' ').toStdString();
    }
    QSet<QString> credited;
    for (const QString& program : found) {
        SCOPED_TRACE(program.toStdString());
        const QStringList needed = neededLibraries(program);
        EXPECT_FALSE(needed.isEmpty());
        for (const QString& library : needed) {
            // Exempt libraries are skipped before the lookup, so they neither fail nor add a
            // section.
            if (std::any_of(exempt.begin(), exempt.end(),
                            [&](const QString& name) { return library.startsWith(name); })) {
                continue;
            }
            const auto section =
                std::find_if(sectionOfLibrary.begin(), sectionOfLibrary.end(),
                             [&](const auto& pair) { return library.startsWith(pair.first); });
            if (section == sectionOfLibrary.end()) {
                // Records the failure and goes on, so every uncredited library is reported in one
                // run.
                ADD_FAILURE() << "no section for " << library.toStdString();
                continue;
            }
            credited.insert(section->second);
        }
        // SQLiteCpp is linked statically: its symbols are in the program.
        if (linksSQLiteCpp(program)) {
            credited.insert(QStringLiteral("SQLiteCpp"));
        }
    }
    // The service the app runs is the system's rclone, which zephrilon-service starts.
    const fixtures::Run rclone =
        fixtures::runProgram(QStringLiteral("rclone"), {QStringLiteral("version")});
    // rclone is credited only if it runs on this machine.
    if (rclone.status == 0) {
        credited.insert(QStringLiteral("rclone"));
    }

    const QStringList sections = sectionNames(AboutViewModel::notices());
    // Set equality: every linked library is credited, and no section names a component that
    // nothing links.
    EXPECT_EQ(QSet<QString>(sections.begin(), sections.end()), credited)
        << "sections: " << sections.join(", ").toStdString();
    // Equal sizes rule out a component getting two sections.
    EXPECT_EQ(sections.size(), QSet<QString>(sections.begin(), sections.end()).size());
}
