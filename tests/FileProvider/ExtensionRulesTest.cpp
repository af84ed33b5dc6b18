// The extension's pure rules: error codes, range alignment and page tokens.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <limits>

#include "FileProvider/ConflictNaming.h"
#include "FileProvider/DriveEnumerator.h"
#include "FileProvider/ErrorMapping.h"
#include "FileProvider/RangeAlignment.h"
#include "FileProvider/TrashPaths.h"
#include "Platform/Core/DecodingError.h"
#include "Platform/Core/FileError.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/UnsafeRequestError.h"

namespace zephrilon {
namespace {

// Wrapping each error in a std::exception_ptr lets one table hold errors of unrelated types, even
// a bare int, because ErrorMapping::code takes the pointer and not a typed error.
template <typename Error>
std::exception_ptr thrown(Error error) {
    return std::make_exception_ptr(std::move(error));
}

// The message text from rclone outranks the status. A plain 500 gives -1004, but a 500 whose text
// says "file name too long" gives -2010, and one saying "permission denied" gives -2100. For codes
// with no text, 5xx gives -1004 and 4xx gives -2005.
TEST(ErrorMapping, EveryFailureGetsTheCodeThatTellsTheHostWhetherToRetry) {
    using Code = FileProviderError::Code;
    // The same TransportError is used twice: as the cause inside RcloneError::unreachable and
    // thrown alone. Both must map to -1004, so a refused connection means the same whichever layer
    // reports it.
    const TransportError refused(QNetworkReply::ConnectionRefusedError, "Connection refused");
    // Each case holds a title for the trace, the thrown error and the expected code as a plain
    // int. A nonzero int is compared, so a wrong enum cast shows up as a number.
    const struct {
        const char* title;
        std::exception_ptr error;
        int code;
    } cases[] = {
        {"503 without rclone's text", thrown(RcloneError::badStatus(503)), -1004},
        {"400 without rclone's text", thrown(RcloneError::badStatus(400)), -2005},
        {"416 for a range", thrown(RcloneError::badStatus(416)), -2005},
        {"500 with rclone's text", thrown(RcloneError::backend(500, "boom")), -1004},
        {"599 with rclone's text", thrown(RcloneError::backend(599, "boom")), -1004},
        {"400 with rclone's text", thrown(RcloneError::backend(400, "bad")), -2005},
        // What the drive can never take, whatever the status: no retry.
        {"a name too long for the drive",
         thrown(RcloneError::backend(500, "lstat /data/x: file name too long")), -2010},
        {"a file too large for the drive",
         thrown(RcloneError::backend(500, "write /data/x: File too large")), -2010},
        // The drive's refusals of this user: no retry either, and each its own.
        {"a folder this user may not write to",
         thrown(RcloneError::backend(500, "open /data/x: permission denied")), -2100},
        {"an sftp server's refusal",
         thrown(
             RcloneError::backend(500, "sftp: \"Permission Denied\" (SSH_FX_PERMISSION_DENIED)")),
         -2100},
        {"an immutable folder",
         thrown(RcloneError::backend(500, "mkdir /data/x: operation not permitted")), -2101},
        {"404", thrown(RcloneError::notFound()), -1005},
        {"401", thrown(RcloneError::unauthorized()), -1000},
        {"507", thrown(RcloneError::quotaExceeded()), -1003},
        {"409", thrown(RcloneError::nameCollision()), -1001},
        {"service unreachable", thrown(RcloneError::unreachable(refused)), -1004},
        {"command cancelled", thrown(RcloneError::cancelled()), -1004},
        {"empty reply", thrown(RcloneError::emptyResponse()), -2005},
        {"download timed out", thrown(TransportError(QNetworkReply::TimeoutError, "t")), -1004},
        {"download refused", thrown(refused), -1004},
        {"download cancelled", thrown(TransportError(QNetworkReply::OperationCanceledError, "c")),
         -1004},
        {"download lost", thrown(TransportError::connectionLost()), -1004},
        {"host not found", thrown(TransportError(QNetworkReply::HostNotFoundError, "h")), -1004},
        {"authentication required",
         thrown(TransportError(QNetworkReply::AuthenticationRequiredError, "a")), -1000},
        {"proxy authentication required",
         thrown(TransportError(QNetworkReply::ProxyAuthenticationRequiredError, "a")), -1000},
        {"unsafe path refused before sending", thrown(UnsafeRequestError("a/../b")), -2005},
        {"reply that did not decode", thrown(DecodingError("not JSON")), -2005},
        {"busy catalog", thrown(SQLite::Exception("database is locked", 5)), -1004},
        {"local file", thrown(FileError(QFileDevice::WriteError, "/tmp/x", "disk full")), -1004},
        {"own noSuchItem", thrown(FileProviderError(Code::noSuchItem)), -1005},
        {"own providerNotFound", thrown(FileProviderError(Code::providerNotFound)), -2001},
        {"own cannotSynchronize", thrown(FileProviderError(Code::cannotSynchronize)), -2005},
        {"manager error of the File Provider domain",
         thrown(FileProviderManagerError(FileProviderManagerError::fileProviderErrorDomain, -2001,
                                         "gone")),
         -2001},
        {"manager error of another domain",
         thrown(FileProviderManagerError(FileProviderManagerError::fileErrorDomain,
                                         FileProviderManagerError::fileExists, "in the way")),
         -1004},
        {"any other exception", thrown(std::runtime_error("other")), -1004},
        {"not an exception at all", thrown(42), -1004},
    };
    // EXPECT rather than ASSERT lets the loop run every case after a failure, and SCOPED_TRACE
    // names the case that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The converted int is compared. The other-domain manager error and the unknown types all
        // fall to -1004, while a manager error of the File Provider domain keeps its own code,
        // -2001.
        EXPECT_EQ(int(ErrorMapping::code(c.error)), c.code);
    }
}

// The start rounds down and the end rounds up to the alignment, then the end is cut at the file
// size. For {5,10} by 4, the start 5 becomes 4 and the end 15 becomes 16, giving {4,12}. For
// {90,50} by 16, the start becomes 80 and the end 144 is cut to 100, giving {80,20}. An aligned
// start at or past the end of the file gives {0,0}, as {112,10} and {max,max} show.
TEST(RangeAlignment, ARangeWidensToTheAlignmentAndStopsAtTheEndOfTheFile) {
    // The cases with max check that location plus length is clipped and does not wrap. For
    // {max-1,max} by 4096, the start rounds down to max-4095, and only 4095 bytes remain before
    // the end of a file of size max.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    // Each case gives the requested range, the alignment, the file size and the expected widened
    // range.
    const struct {
        FileProviderRange range;
        qint64 alignment;
        qint64 fileSize;
        FileProviderRange aligned;
    } cases[] = {
        {{5, 10}, 4, 100, {4, 12}},
        {{90, 50}, 16, 100, {80, 20}},  // clipped at the end of the file
        {{100, 10}, 16, 100, {96, 4}},  // starts at the end, inside the last block
        {{112, 10}, 16, 100, {0, 0}},   // starts in the block past the end
        {{-7, 10}, 4, 100, {0, 12}},    // a negative location starts from 0
        {{5, -3}, 4, 100, {4, 4}},      // a negative length counts as 0
        {{8, 0}, 4, 100, {8, 0}},       // an empty range on a boundary stays empty
        {{5, 10}, 1, 100, {5, 10}},     // single bytes: only clipped
        {{95, 10}, 1, 100, {95, 5}},
        {{5, 10}, 0, 100, {0, 0}},    // no alignment
        {{0, 10}, 4096, 0, {0, 0}},   // an empty file
        {{0, 10}, 4096, -1, {0, 0}},  // a file without a size
        {{0, max}, qint64(1) << 30, max, {0, max}},
        {{5, max}, 4, 100, {4, 96}},
        {{max - 1, max}, 4096, max, {max - 4095, 4095}},
        {{max, max}, max, max, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range.location << "+" << c.range.length << " by "
                                        << c.alignment << " in " << c.fileSize);
        const FileProviderRange aligned = RangeAlignment::align(c.range, c.alignment, c.fileSize);
        // Location and length are checked separately, so a failure shows which one is off.
        EXPECT_EQ(aligned.location, c.aligned.location);
        EXPECT_EQ(aligned.length, c.aligned.length);
    }
}

// A token is read as an optional sign followed only by decimal digits. Negative values pass
// through as they are, so "-5" gives -5. Anything else gives 0, including whitespace, hex,
// exponents, a double sign and one past the qint64 maximum. The initial-page token also gives 0,
// so a first page starts at offset 0.
TEST(DriveEnumerator, TokensAreDecimalNumbersAndAnythingElseReadsAsZero) {
    const struct {
        QByteArray token;
        qint64 offset;
    } cases[] = {
        {"500", 500},
        {"0", 0},
        {"007", 7},
        {"+7", 7},
        {"-5", -5},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", 0},  // out of range
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"+-5", 0},
        {" 5", 0},
        {"5 ", 0},
        {"12a", 0},
        {"0x10", 0},
        {"1e3", 0},
        {"\xff\xfe", 0},
        {FileProviderInitialPage::sortedByName, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        EXPECT_EQ(DriveEnumerator::decodeOffset(c.token), c.offset);
    }
}

TEST(ConflictNaming, TheCopyCarriesTheLocalTimeBeforeTheExtension) {
    // The date is built in local time, so the expected text holds whatever time zone the machine
    // uses.
    const QDateTime date(QDate(2025, 1, 31), QTime(9, 5, 7), Qt::LocalTime);
    const struct {
        const char* name;
        const char* copy;
    } cases[] = {
        {"Budget.xlsx", "Budget (conflicted copy 2025-01-31 at 09.05.07).xlsx"},
        {"archive.tar.gz", "archive.tar (conflicted copy 2025-01-31 at 09.05.07).gz"},
        {"notes", "notes (conflicted copy 2025-01-31 at 09.05.07)"},
        {".env", ".env (conflicted copy 2025-01-31 at 09.05.07)"},
        {"ends.", "ends. (conflicted copy 2025-01-31 at 09.05.07)"},
    };
    // The stamp goes before the last extension only. A leading dot, as in ".env", or a trailing
    // dot, as in "ends.", counts as no extension, so the stamp goes at the end.
    for (const auto& c : cases) {
        EXPECT_EQ(ConflictNaming::name(c.name, date), c.copy);
    }
    // The same instant given in UTC yields the same name, so the stamp is always written in local
    // time, whatever zone the date carries.
    EXPECT_EQ(ConflictNaming::name("a.txt", date.toUTC()), ConflictNaming::name("a.txt", date));
    // A number goes before the extension by the same rule as the stamp, separated by one space.
    EXPECT_EQ(ConflictNaming::numbered("b.txt", 2), "b 2.txt");
    EXPECT_EQ(ConflictNaming::numbered("notes", 3), "notes 3");
    EXPECT_EQ(ConflictNaming::numbered(".env", 2), ".env 2");
}

// Trashing prefixes the trash folder and keeps the whole path. A path already in the trash, or the
// trash folder itself, is left as it is. A name that merely begins with the trash folder's name,
// such as ".zephrilon-trashy", is still prefixed. Restoring strips the prefix and gives an empty
// path for the trash folder itself or any path outside it.
TEST(TrashPaths, ATrashedItemKeepsItsWholeFormerPath) {
    EXPECT_EQ(TrashPaths::trashed("Reports/2024/q1.pdf"), ".zephrilon-trash/Reports/2024/q1.pdf");
    EXPECT_EQ(TrashPaths::trashed("x"), ".zephrilon-trash/x");
    EXPECT_EQ(TrashPaths::trashed(".zephrilon-trash/a/b"), ".zephrilon-trash/a/b");
    EXPECT_EQ(TrashPaths::trashed(".zephrilon-trash"), ".zephrilon-trash");
    EXPECT_EQ(TrashPaths::trashed(".zephrilon-trashy"), ".zephrilon-trash/.zephrilon-trashy");
    EXPECT_EQ(TrashPaths::restored(".zephrilon-trash/a/b"), "a/b");
    EXPECT_EQ(TrashPaths::restored(".zephrilon-trash"), "");
    EXPECT_EQ(TrashPaths::restored("a/b"), "");
}

}  // namespace
}  // namespace zephrilon
