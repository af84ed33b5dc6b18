/*
 * Tests the secrets layer: error text built from a keychain status and message, URL-safe random
 * tokens, reading and writing the three keys, and the file backend's layout, modes and failures.
 * The store tests inherit KeychainTest, so each starts with all three keys removed. FileStoreTest
 * also deletes the whole support folder afterwards, and UmaskScope changes the process umask only
 * for one test's lifetime. Some tests call Keychain directly under the same service and account
 * Secrets uses, to plant raw bytes or odd names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "KeychainTest.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SecureRandom.h"
#include "Platform/Desktop/Keychain.h"
#include "Shared/Secrets/Secrets.h"
#include "support/FileMode.h"

using namespace zephrilon;
using zephrilon::fixtures::KeychainTest;

namespace {

// Wraps text as an optional so it compares directly with Secrets::read; some("") is a stored empty
// value, which is not the same as std::nullopt.
std::optional<QString> some(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

TEST(SecretsErrorTest, DescribesTheStatusAndTheStoreMessage) {
    // The -25308 cases get the unlock advice appended, an empty message is described as unknown,
    // and a message with %1 is kept literally instead of being filled in.
    const struct {
        int status;
        QString message;
        QString description;
    } cases[] = {
        // A locked keyring says what to do, in the keyring's words.
        {-25308, QStringLiteral("Cannot create an item in a locked collection"),
         QStringLiteral("Keyring error -25308: Cannot create an item in a locked collection. "
                        "Unlock your keyring, then try again.")},
        {-25308, QStringLiteral("User interaction is not allowed."),
         QStringLiteral("Keyring error -25308: User interaction is not allowed. Unlock your "
                        "keyring, then try again.")},
        {-36, QString(), QStringLiteral("Keyring error -36: unknown")},
        // A message is text, not a pattern to fill in.
        {7, QStringLiteral("%1 of %2 failed"), QStringLiteral("Keyring error 7: %1 of %2 failed")},
    };
    // Checking status(), description() and what() together shows that the exception text and the
    // shown text are the same string.
    for (const auto& c : cases) {
        const SecretsError error(c.status, c.message);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.description(), c.description);
        EXPECT_EQ(QString::fromUtf8(error.what()), c.description);
    }
}

TEST(RandomTokenTest, IsUnpaddedURLSafeBase64OfTheByteCount) {
    const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]*$"));
    // Unpadded base64 needs ceil(4n/3) characters: 1 byte gives 2, 2 bytes give 3, 3 bytes give 4,
    // and 32 bytes give 43 because 128/3 is 42.67.
    const struct {
        int bytes;
        qsizetype characters;
    } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {32, 43}};
    for (const auto& c : cases) {
        const QString token = Secrets::randomToken(c.bytes);
        EXPECT_EQ(token.size(), c.characters) << c.bytes << " bytes: " << token.toStdString();
        EXPECT_TRUE(urlSafe.match(token).hasMatch()) << token.toStdString();
        // Decoding back to the byte count shows the token is a whole encoding, not just characters
        // from the right alphabet.
        EXPECT_EQ(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding).size(),
                  c.bytes);
    }
    // Two 32-byte tokens that came out equal would point to a fixed source; by chance alone this
    // fails with odds near 2^-256.
    EXPECT_NE(Secrets::randomToken(32), Secrets::randomToken(32));
}

TEST(RandomTokenTest, RefusesANegativeByteCount) {
    // A negative count surfaces as the random generator's own exception type, not as an empty
    // token.
    EXPECT_THROW(Secrets::randomToken(-1), SecureRandomError);
}

// These run against the file store here, and against a real keyring in the child process of
// KeychainBackend.KeepsSecretsInTheDesktopSecretService.
class SecretsStoreTest : public KeychainTest {};

// Relies on SetUp having removed all three keys, so this checks the absent case and not a value
// left by an earlier test.
TEST_F(SecretsStoreTest, ReadingAKeyNeverWrittenGivesNothing) {
    EXPECT_EQ(Secrets::read(Secrets::Key::serviceToken), std::nullopt);
    EXPECT_EQ(Secrets::read(Secrets::Key::configPassword), std::nullopt);
    EXPECT_EQ(Secrets::read(Secrets::Key::installID), std::nullopt);
}

TEST_F(SecretsStoreTest, WritingTwiceLeavesTheSecondValue) {
    Secrets::write(Secrets::Key::configPassword, QStringLiteral("first"));
    Secrets::write(Secrets::Key::configPassword, QStringLiteral("second"));
    EXPECT_EQ(Secrets::read(Secrets::Key::configPassword), some("second"));
}

// Non-ASCII text and an empty value show that values are stored exactly, and that an empty value
// stays separate from an absent one.
TEST_F(SecretsStoreTest, EachKeyKeepsItsOwnValueExactly) {
    const QString token = Secrets::randomToken(32);
    Secrets::write(Secrets::Key::serviceToken, token);
    Secrets::write(Secrets::Key::configPassword, QStringLiteral("pässwörd ✓ 🔑"));
    Secrets::write(Secrets::Key::installID, QString());

    EXPECT_EQ(Secrets::read(Secrets::Key::serviceToken), token);
    EXPECT_EQ(Secrets::read(Secrets::Key::configPassword), some("pässwörd ✓ 🔑"));
    // An empty value is stored, not missing.
    EXPECT_EQ(Secrets::read(Secrets::Key::installID), some(""));
}

// Writes bytes that are not valid UTF-8 under the same account Secrets uses. Reading them must
// give nothing, and must neither throw nor return altered text.
TEST_F(SecretsStoreTest, DataThatIsNotUTF8ReadsAsNothing) {
    const Keychain::Outcome added = Keychain::add(
        QStringLiteral("Zephrilon"), Secrets::account(Secrets::Key::installID), "\xff\xfe id");
    ASSERT_EQ(added.status, Keychain::statusSuccess) << added.message.toStdString();
    EXPECT_EQ(Secrets::read(Secrets::Key::installID), std::nullopt);
}

// The file store of machines without a Secret Service.
class FileStoreTest : public KeychainTest {
protected:
    // Removes the support folder, or the plain file that AWriteThatCannotMakeTheFolderThrows puts
    // at its path, so the next test inherits neither.
    void TearDown() override {
        const QString support = Paths::supportFolder();
        if (!QDir(support).removeRecursively()) {
            QFile::remove(support);
        }
    }

    static QString folder() { return Paths::supportFolder() + QStringLiteral("/secrets"); }

    // Lists hidden and system entries and subfolders too, so a leftover temporary file or a
    // directory item is counted.
    static QStringList items() {
        return QDir(folder()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot);
    }
};

// Restores the process's umask on leaving the scope.
class UmaskScope {
public:
    // umask returns the mask it replaces. The destructor restores it even when an ASSERT ends the
    // test early.
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

// With umask 0 and the folder already at 0755, the 0700 and 0600 checked below can only come from
// the store setting them itself.
TEST_F(FileStoreTest, ItemsArePrivateWhateverTheUmaskAndEarlierModes) {
    const UmaskScope anyoneMayRead(0);
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);

    Secrets::write(Secrets::Key::serviceToken, QStringLiteral("first"));
    ASSERT_EQ(items().size(), 1);
    const QString item = folder() + QLatin1Char('/') + items().constFirst();
    EXPECT_EQ(fixtures::fileMode(folder()), 0700);
    EXPECT_EQ(fixtures::fileMode(item), 0600);

    // An item widened by hand is narrowed when it is replaced, and no stray file is left.
    ASSERT_EQ(::chmod(QFile::encodeName(item).constData(), 0644), 0);
    // Uses the literal account so the file backend's replace path runs on the same item; the final
    // read through Secrets confirms this is the account used for serviceToken.
    const Keychain::Outcome added =
        Keychain::add(QStringLiteral("Zephrilon"), QStringLiteral("service-token"), "second");
    ASSERT_EQ(added.status, Keychain::statusSuccess) << added.message.toStdString();
    EXPECT_EQ(fixtures::fileMode(item), 0600);
    // Still one entry, so replacing leaves no temporary file beside the item.
    EXPECT_EQ(items().size(), 1);
    EXPECT_EQ(Secrets::read(Secrets::Key::serviceToken), some("second"));
}

// The service and accounts contain separators, dot names, a tilde and an empty string. Each must
// map to its own file inside secrets, so the count equals the number of accounts and the support
// folder holds nothing else.
TEST_F(FileStoreTest, NamesFromAnyTextStayInsideTheFolder) {
    const QString service = QStringLiteral("../x~y");
    const QStringList accounts = {QStringLiteral("a/../../b"), QStringLiteral("~"), QString(),
                                  QStringLiteral("."), QStringLiteral("..")};
    for (const QString& account : accounts) {
        // Each value differs by account, so two names mapped to one file would show up as a wrong
        // read below.
        const Keychain::Outcome added = Keychain::add(service, account, account.toUtf8() + "!");
        ASSERT_EQ(added.status, Keychain::statusSuccess) << added.message.toStdString();
    }
    EXPECT_EQ(items().size(), accounts.size());
    EXPECT_EQ(QDir(Paths::supportFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("secrets")});
    for (const QString& account : accounts) {
        EXPECT_EQ(Keychain::read(service, account).data, account.toUtf8() + "!");
    }
}

// Replacing the item file with a directory leaves it present but unreadable. The read must throw
// with a status that is neither success nor not-found, so a broken store is never mistaken for a
// missing secret.
TEST_F(FileStoreTest, AnItemThatCannotBeReadIsAnErrorNotNothing) {
    Secrets::write(Secrets::Key::configPassword, QStringLiteral("value"));
    ASSERT_EQ(items().size(), 1);
    const QString item = folder() + QLatin1Char('/') + items().constFirst();
    ASSERT_TRUE(QFile::remove(item));
    ASSERT_TRUE(QDir().mkdir(item));

    try {
        Secrets::read(Secrets::Key::configPassword);
        FAIL() << "read did not throw";
    } catch (const SecretsError& error) {
        EXPECT_NE(error.status(), Keychain::statusSuccess);
        EXPECT_NE(error.status(), Keychain::statusItemNotFound);
        const QString prefix = QStringLiteral("Keyring error %1: ").arg(error.status());
        EXPECT_TRUE(error.description().startsWith(prefix)) << error.what();
        // The description must carry the store's own message, not the fallback used for an empty
        // one.
        EXPECT_NE(error.description(), prefix + QStringLiteral("unknown"));
    }
    EXPECT_THROW(Secrets::write(Secrets::Key::configPassword, QStringLiteral("new")), SecretsError);
}

TEST_F(FileStoreTest, AWriteThatCannotMakeTheFolderThrows) {
    // The parent is created first, so the only obstacle is the plain file standing at the support
    // folder's path.
    ASSERT_TRUE(QDir().mkpath(Paths::dataHome()));
    QFile blocker(Paths::supportFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_THROW(Secrets::write(Secrets::Key::installID, QStringLiteral("id")), SecretsError);
}
