/*
 * Checks what four ways of saving a link do when the shared request file is damaged, locked or
 * cannot be written. The test body first fills the file and lets go of it, then makeFault() spoils
 * it. The command, the bus service, the share tool and the add sheet then each save a link of
 * their own, and each result becomes an Answer. Once any lock or folder mode is lifted, a fresh
 * ZEBTestMacs reads the links back, and the answers are held against them. The share tool runs as
 * this same test binary, started again on a disabled test that takes its link from the
 * environment.
 */
#include "ZEBTestMacs.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestSupport.h"

#include "model/ZEBURLDownloadabilityChecking.h"
#include "extensions/share/ZEBCorvaneURLShareViewController.h"
#include "extensions/share/ZEBShareTool.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalizedText.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/intents/ZEBIntentsBusService.h"
#include "platform/requests/ZEBSharedRequestStore.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/addsheet/ZEBMacPicker.h"
#include "model/ZEBRegisteredDevice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

using ZEBTestSupport::waitUntil;

namespace {

const QString kIntents = QStringLiteral(ZEB_INTENTS_PROGRAM);
const QString kWriter = QStringLiteral(ZEB_REQUESTS_WRITER);

// Answers every link check at once, so that no web engine is started.
class AnsweringChecker final : public ZEBURLDownloadabilityChecking
{
public:
    void checkURLForDownloadability(const QUrl &url, Completion completion) override
    {
        // The lambda holds copies of the link and the completion, so it does not lean on the
        // caller's references when it runs.
        ZEBDispatch::main([url, completion] { completion(url, {}, true, {}); });
    }
    QString cachedTitleForURL(const QUrl &) const override { return {}; }
};

ZEBCorvaneURLShareViewController *shownShareWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<ZEBCorvaneURLShareViewController *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

} // namespace

// The share tool in a process of its own, its user saving the link for later:
// prints "failed=" and the shown reason when the window stays with one.
TEST(RowFileShareChild, DISABLED_Saves)
{
    // The body ends the whole process, so a plain run that includes disabled tests must skip it.
    // The variable also carries the link to share.
    if (!qEnvironmentVariableIsSet("ZEB_ROW_FILE_SHARE"))
        GTEST_SKIP() << "only run by the row file's fault table";
    ZEBCorvaneCommons::setRunsInExtension(true);
    AnsweringChecker checker;
    // The checker is on this stack frame. Both ways out below are _Exit, so the shared pointer
    // never outlives it.
    ZEBURLDownloadabilityChecking::setShared(&checker);
    QTimer user;
    bool pressed = false;
    // Each tick moves the user on by one step: wait for the window, wait until saving is possible,
    // click once, then watch for an error. Success needs no step here, because run() returns by
    // itself.
    QObject::connect(&user, &QTimer::timeout, [&] {
        ZEBCorvaneURLShareViewController *window = shownShareWindow();
        if (!window)
            return;
        if (pressed) {
            // A visible error with the button enabled again means the save has ended in failure
            // and the window is staying open. The parent reads the text after "failed=".
            if (window->errorLabel()->isVisibleTo(window) && window->saveButton()->isEnabled()) {
                std::printf("failed=%s\n", qPrintable(window->errorLabel()->text()));
                // _Exit does not flush stdio, so without this the parent could miss the line.
                std::fflush(stdout);
                std::_Exit(3);
            }
            return;
        }
        if (window->refreshProgInd()->isVisibleTo(window) || !window->saveButton()->isEnabled())
            return;
        // Set before the click, so that a tick arriving while the click is still being handled
        // cannot click a second time.
        pressed = true;
        // With no device selected, the button saves the link for later instead of sending it to a
        // Mac.
        for (const auto &mac : window->picker()->availableMacs())
            mac->setSelectedInUI(false);
        QTest::mouseClick(window->saveButton(), Qt::LeftButton);
    });
    user.start(20);
    const int status = ZEBShareTool::run({qEnvironmentVariable("ZEB_ROW_FILE_SHARE")});
    std::printf("status=%d\n", status);
    std::fflush(stdout);
    std::_Exit(status);
}

namespace {

QString groupFolder()
{
    // Taken from where the settings file lives, so the tests follow the home folder in force.
    return QFileInfo(ZEBCorvaneCommons::userDefaults().filePath()).absolutePath();
}

QString rowFile()
{
    return QDir(groupFolder()).filePath(ZEBSharedRequestStore::fileName);
}

// Overwrites size bytes from offset with noise that is the same on every run. For offset 0 the
// seed is 17, the first state is 1042201148, and its top byte, 62, is the first byte written. A
// negative offset, from a file shorter than a page, starts at 0. ReadWrite keeps the rest of the
// file, which WriteOnly would truncate.
bool scramble(const QString &path, qint64 offset, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray noise(int(size), '\0');
    quint32 seed = quint32(offset) + 17;
    for (char &c : noise) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return file.seek(std::max<qint64>(0, offset)) && file.write(noise) == size;
}

// The companions go too, since a leftover -wal or -shm belongs to the database that was removed. A
// missing one is no error.
void removeRowFile()
{
    for (const char *companion : {"", "-wal", "-shm"})
        QFile::remove(rowFile() + QLatin1String(companion));
}

struct Fault
{
    // Both the case's name and the key that makeFault() branches on. A text without a branch there
    // fails the test as "could not make".
    const char *what;
    bool damage; // a file SQLite can open but must not trust: set aside, then saves succeed
};

// GoogleTest finds this by argument lookup and prints the fault's text instead of the raw bytes of
// the struct.
void PrintTo(const Fault &fault, std::ostream *out)
{
    *out << fault.what;
}

// In the last three cases there is no damaged database to set aside, so an entry may fail there as
// long as it gives a reason.
const Fault kFaults[] = {
    {"another schema", true},  {"random bytes in the first page", true}, {"random bytes in the last page", true},
    {"a truncated file", true}, {"a -wal that is a link", true},        {"a FIFO in its place", false},
    {"a lock held past the wait", false}, {"a read-only folder", false},
};

// What one entry answered: saved (then it must read back) or the reason.
struct Answer
{
    QString entry;
    QString link;
    bool saved = false;
    // Must not be empty when saved is false.
    QString reason;
};

class RowFileFaults : public ::testing::TestWithParam<Fault>
{
protected:
    static void SetUpTestSuite() { ZEBTestPrivateBus::start(); }
    // A failed ASSERT leaves the test body early, so the lock holder and the folder's mode are put
    // right here as well, before the home is forgotten.
    void TearDown() override
    {
        if (m_holder.state() != QProcess::NotRunning) {
            m_holder.closeWriteChannel();
            m_holder.waitForFinished(30000);
        }
        ::chmod(QFile::encodeName(groupFolder()).constData(), 0700);
        forgetTheAppsHome();
    }

    // Leaves the file as the fault says, with no program holding it.
    ::testing::AssertionResult makeFault(const Fault &fault)
    {
        // The row file must already exist, because several branches work from its present size or
        // contents.
        const QString what = QString::fromLatin1(fault.what);
        const QString path = rowFile();
        bool made = false;
        if (what == QLatin1String("another schema")) {
            // Without this the CREATE statements would run against the real database. The new file
            // has a requests table too, but with other columns.
            removeRowFile();
            sqlite3 *db = nullptr;
            made = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
                && sqlite3_exec(db, "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, url TEXT); "
                                    "CREATE TABLE requests (id INTEGER PRIMARY KEY, url TEXT)",
                                nullptr, nullptr, nullptr) == SQLITE_OK;
            // Needed even when opening failed, as SQLite usually hands back a handle then too.
            // Closing a null handle does nothing.
            sqlite3_close(db);
        } else if (what == QLatin1String("random bytes in the first page")) {
            // 300 bytes cover SQLite's 100-byte database header and the start of the first page's
            // own content.
            made = scramble(path, 0, 300);
        } else if (what == QLatin1String("random bytes in the last page")) {
            // Over its header and cell pointers, which every read of the page takes.
            made = scramble(path, QFileInfo(path).size() - 4096, 300);
        } else if (what == QLatin1String("a truncated file")) {
            // Half of a 32768-byte file leaves 16384 bytes: the header survives, but pages it
            // counts on are gone.
            made = ::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() / 2) == 0;
        } else if (what == QLatin1String("a -wal that is a link")) {
            // A link cannot be made over an existing name. Its target is the file the test body
            // filled with "keep", so a write through the link would show there.
            QFile::remove(path + "-wal");
            made = QFile::link(QDir::homePath() + "/elsewhere", path + "-wal");
        } else if (what == QLatin1String("a FIFO in its place")) {
            // mkfifo fails on a name that is taken.
            removeRowFile();
            made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        } else if (what == QLatin1String("a lock held past the wait")) {
            // The helper reports "held" once it has the lock, so no entry can start before that.
            // It keeps running until its input is closed.
            m_holder.start(kWriter, {QStringLiteral("hold"), groupFolder()});
            made = m_holder.waitForReadyRead(30000) && m_holder.readLine().trimmed() == "held";
        } else if (what == QLatin1String("a read-only folder")) {
            // Files can still be reached and read, but none can be created, renamed or removed in
            // the folder, SQLite's companions included.
            made = ::chmod(QFile::encodeName(groupFolder()).constData(), 0500) == 0;
        }
        return made ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "could not make " << fault.what;
    }

    static Answer fromIntents(const QString &entry, const QString &link, const QVariantMap &answer)
    {
        // Codes 4 and 101 both count as saved. An empty map, as from output that is not JSON,
        // gives code 0 and no reason, which the final checks reject.
        const qint64 code = answer.value(QStringLiteral("code")).toLongLong();
        return {entry, link, code == 4 || code == 101, answer.value(QStringLiteral("reason")).toString()};
    }

    QProcess m_holder;
};

} // namespace

TEST_P(RowFileFaults, EveryEntryKeepsWhatItCallsSavedOrSaysWhy)
{
    const Fault fault = GetParam();
    {
        // The block ends the first app before the fault is made, so this process is not working on
        // the file while it is being spoiled.
        ZEBTestMacs macs;
        ASSERT_TRUE(macs.registerBoth());
        bool kept = false;
        macs.thisMac().addDownloadAtURL(QUrl("https://example.org/before"), {}, QUrl(), QString(),
                                        [&](bool, const ZEBError &) { kept = true; });
        ASSERT_TRUE(waitUntil([&] { return kept; }, 30000));
        ZEBTestSupport::drainMainQueue();
    }
    QFile elsewhere(QDir::homePath() + "/elsewhere");
    ASSERT_TRUE(elsewhere.open(QIODevice::WriteOnly));
    elsewhere.write("keep");
    elsewhere.close();
    ASSERT_TRUE(makeFault(fault));
    std::vector<Answer> answers;

    // The programs beside the app, all at once: a held lock costs their
    // bounded wait once, not once each.
    const QString cliLink = QStringLiteral("https://example.org/from-the-command");
    QProcess cli;
    cli.start(kIntents, {"save-link", cliLink});
    const QString shareLink = QStringLiteral("https://example.org/from-the-share-tool");
    // A child takes its environment when it starts, so the variables are set just for this start
    // and cleared before the bus service is launched.
    qputenv("ZEB_ROW_FILE_SHARE", shareLink.toUtf8());
    qputenv("ZEB_TEST_KEEP_HOME", "1");
    QProcess share;
    // Both arguments are needed: the filter alone would still pass over a DISABLED_ test.
    share.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=RowFileShareChild.DISABLED_Saves", "--gtest_also_run_disabled_tests"});
    qunsetenv("ZEB_ROW_FILE_SHARE");
    qunsetenv("ZEB_TEST_KEEP_HOME");
    QProcess service;
    service.start(kIntents, {"--dbus"});
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(waitUntil([&] { return bus.interface()->isServiceRegistered(ZEBIntentsBusService::serviceName).value(); }, 30000))
        << "the bus service started";
    const QString busLink = QStringLiteral("https://example.org/from-the-bus");
    QDBusMessage call = QDBusMessage::createMethodCall(ZEBIntentsBusService::serviceName, ZEBIntentsBusService::objectPath,
                                                       ZEBIntentsBusService::interfaceName, "SaveLink");
    call.setArguments({busLink});
    // Asynchronous, so the call overlaps the other two programs. Its 60 s limit is below the 90 s
    // wait that follows, so a silent service ends as an error reply.
    QDBusPendingCall pending = bus.asyncCall(call, 60000);

    ASSERT_TRUE(waitUntil([&] { return cli.state() == QProcess::NotRunning && share.state() == QProcess::NotRunning
                                       && pending.isFinished(); }, 90000));
    ASSERT_EQ(cli.exitStatus(), QProcess::NormalExit) << "the command did not crash: " << cli.readAllStandardError().toStdString();
    answers.push_back(fromIntents("command", cliLink, QJsonDocument::fromJson(cli.readAllStandardOutput()).object().toVariantMap()));
    const QDBusMessage reply = pending.reply();
    // A refused save must still be an ordinary reply with a code and a reason, not a D-Bus error.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    answers.push_back(fromIntents("bus", busLink, qdbus_cast<QVariantMap>(reply.arguments().value(0))));
    service.terminate();
    service.waitForFinished(30000);
    ASSERT_EQ(share.exitStatus(), QProcess::NormalExit) << share.readAllStandardError().toStdString();
    const QByteArray shareOut = share.readAllStandardOutput();
    const qsizetype failedAt = shareOut.indexOf("failed=");
    // Saved needs both exit code 0 and no "failed=" line. The 7 is the length of that mark, so
    // "failed=Disk full" gives "Disk full". A bad exit without the line leaves the reason empty
    // and fails below.
    answers.push_back({"share tool", shareLink, share.exitCode() == 0 && failedAt < 0,
                       failedAt < 0 ? QString() : QString::fromUtf8(shareOut.mid(failedAt + 7)).trimmed()});

    // The app starts on the file as it is now, and its user saves a link in
    // the add sheet by its button.
    {
        ZEBTestMacs app;
        ZEBCloudController::setSharedController(&app.thisMac());
        QWidget window;
        std::unique_ptr<ZEBAddDownloadWindowController> sheet(
            ZEBAddDownloadWindowController::addDownloadWindowControllerForSheetOnWindow(&window));
        sheet->show();
        const QString sheetLink = QStringLiteral("https://example.org/from-the-add-sheet");
        QTest::keyClicks(sheet->urlField(), sheetLink);
        const QString saveTitle = ZEBLocalizedText::text(QStringLiteral("UnassignedView-SaveForLater"));
        QPushButton *save = nullptr;
        // The button is found by its localized title, as a user would find it.
        for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
            if (button->text() == saveTitle)
                save = button;
        }
        ASSERT_NE(save, nullptr);
        QTest::mouseClick(save, Qt::LeftButton);
        auto *failure = sheet->findChild<QLabel *>(QStringLiteral("saveFailureMessage"));
        ASSERT_NE(failure, nullptr);
        // Read straight after the click, so the save has to be finished within it. A sheet still
        // open counts as not saved.
        const bool closed = !sheet->isVisible();
        answers.push_back({"add sheet", sheetLink, closed, failure->isVisibleTo(sheet.get()) ? failure->text() : QString()});
        if (!closed) {
            EXPECT_EQ(sheet->urlField()->text(), sheetLink) << "the link stays for another try";
        }
        ZEBTestSupport::drainMainQueue();
        // Cleared while app still exists, so the shared pointer does not outlive its Mac.
        ZEBCloudController::setSharedController(nullptr);
    }

    // The lock and the folder mode are lifted before reading back, so the check below is about
    // what was stored, not about whether the file can be reached now.
    if (m_holder.state() != QProcess::NotRunning) {
        m_holder.closeWriteChannel();
        m_holder.waitForFinished(30000);
    }
    ::chmod(QFile::encodeName(groupFolder()).constData(), 0700);

    // A restart reads back every link any entry called saved; the others said why.
    ZEBTestMacs restarted;
    const QStringList held = restarted.unassignedLinks();
    for (const Answer &answer : answers) {
        SCOPED_TRACE(answer.entry.toStdString());
        // Damage must be recovered from by every entry. With a held lock, for example, an unsaved
        // answer passes if it has a reason.
        if (fault.damage) {
            EXPECT_TRUE(answer.saved) << "after the file was set aside, saves succeed: " << answer.reason.toStdString();
        }
        if (answer.saved) {
            EXPECT_TRUE(held.contains(answer.link)) << "saved, but not read back: " << held.join(' ').toStdString();
        } else {
            EXPECT_FALSE(answer.reason.isEmpty()) << "the caller hears why";
        }
    }
    if (fault.damage) {
        // Several entries may meet the same damaged file at once, yet exactly one copy may be set
        // aside. The pattern ends in .sqlite, so companions are not counted.
        const QStringList beside = QDir(groupFolder()).entryList({"Requests.damaged-*.sqlite"}, QDir::Files | QDir::System);
        EXPECT_EQ(beside.size(), 1) << "set aside once, under its date";
    }
    ASSERT_TRUE(elsewhere.open(QIODevice::ReadOnly));
    EXPECT_EQ(elsewhere.readAll(), "keep") << "nothing outside the folder was written through a link";
}

// Test names may hold only letters, digits and underscores. Each run of other characters becomes
// one underscore, so "a -wal that is a link" turns into "a_wal_that_is_a_link".
INSTANTIATE_TEST_SUITE_P(Faults, RowFileFaults, ::testing::ValuesIn(kFaults), [](const auto &info) {
    QString name = QString::fromLatin1(info.param.what);
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
    return name.toStdString();
});
