#include "ZEBShortcutsFixture.h"
#include "ZEBTestSupport.h"

#include "extensions/shortcuts-service/ZEBShortcutIconCache.h"
#include "extensions/shortcuts-service/ZEBShortcutsBackend.h"
#include "libraries/base/ZEBDigests.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/ipc/ZEBIPCClient.h"
#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using ZEBTestSupport::waitUntil;
namespace P = ZEBShortcutsServiceProtocol;
namespace F = ZEBShortcutsFixture;

namespace {

const QString kProgram = QStringLiteral(ZEB_SHORTCUTS_SERVICE_PROGRAM);

class ShortcutsServiceProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZEBShortcutsAppInterface::setServiceCommandForTesting({kProgram});
        m_raw = std::make_unique<ZEBIPCClient>(P::serviceName(), QStringList{kProgram});
    }

    void TearDown() override
    {
        const QString socket = ZEBIPCEndpoint::socketPathForService(P::serviceName());
        m_raw.reset();
        ZEBShortcutsAppInterface::cleanupXPC();
        waitUntil([&] { return !QFile::exists(socket); }, 5000);
        F::removeAll();
    }

    // A request as the wire carries it, to see the exact reply shapes.
    QCborArray call(const QString &op, const QCborArray &args)
    {
        std::optional<std::optional<QCborArray>> answer;
        m_raw->call(op, args, 60, [&](const std::optional<QCborArray> &reply) { answer = reply; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 30000));
        EXPECT_TRUE(answer && answer->has_value()) << op.toStdString();
        return answer && *answer ? **answer : QCborArray();
    }

    QStringList listedNames()
    {
        std::optional<ZEBShortcutsAppInterface::ShortcutList> result;
        ZEBShortcutsAppInterface::loadShortcutsWithNamesOnlyWithCompletionHandler(
            [&](const ZEBShortcutsAppInterface::ShortcutList &shortcuts) { result = shortcuts; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
        QStringList names;
        for (const auto &shortcut : result.value_or(ZEBShortcutsAppInterface::ShortcutList{}))
            names << shortcut->name();
        return names;
    }

    bool run(const QString &name, const QString &input)
    {
        std::optional<bool> ran;
        ZEBShortcutsAppInterface::runShortcutWithName(name, input, [&](bool ok) { ran = ok; });
        EXPECT_TRUE(waitUntil([&] { return ran.has_value(); }, 30000));
        return ran.value_or(false);
    }

    bool runForFile(const QString &name, const QByteArray &bookmark)
    {
        std::optional<bool> ran;
        ZEBShortcutsAppInterface::runShortcutWithNameForFile(name, bookmark, [&](bool ok) { ran = ok; });
        EXPECT_TRUE(waitUntil([&] { return ran.has_value(); }, 30000));
        return ran.value_or(false);
    }

    QImage singleIcon(const QString &name)
    {
        std::optional<QImage> image;
        ZEBShortcutsAppInterface::loadIconOfShortcutWithName(name, [&](const QImage &i) { image = i; });
        EXPECT_TRUE(waitUntil([&] { return image.has_value(); }, 30000));
        return image.value_or(QImage());
    }

    std::unique_ptr<ZEBIPCClient> m_raw;
};

const QCborValue kAbsent(QCborSimpleType::Undefined);

QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(220, 20, 20));
    return image;
}

bool opaqueAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) > 200;
}

const QStringList kAwkwardNames{QStringLiteral("zeta"), QStringLiteral("Say \"hi\""), QStringLiteral("back\\slash"),
                                QStringLiteral("with space"), QStringLiteral("-leading"),
                                QStringLiteral("Ärger ☕"), QStringLiteral("Alpha"), QStringLiteral("$(touch pwned)")};

} // namespace

TEST_F(ShortcutsServiceProcessTest, NamesThatWouldBreakAScriptOrShellAreListedAskedAndRunLikeAnyOther)
{
    for (const QString &name : kAwkwardNames)
        F::make(name, name != QLatin1String("zeta"));
    EXPECT_EQ(listedNames(), (QStringList{"$(touch pwned)", "-leading", "Alpha", "back\\slash", "Say \"hi\"", "with space",
                                          "zeta", "Ärger ☕"}))
        << "case-insensitive by code point";

    for (const QString &name : kAwkwardNames) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(call(P::shortcutExistsWithName, {name}).at(0).toBool());
        ASSERT_TRUE(run(name, QStringLiteral("it's \"text\"; $(rm -rf x)")));
        const bool accepts = name != QLatin1String("zeta");
        EXPECT_EQ(F::readFile(F::folderOf(name) + "/stdin"), accepts ? "it's \"text\"; $(rm -rf x)" : "")
            << "text reaches a Shortcut only when it takes input";
        EXPECT_EQ(F::readFile(F::folderOf(name) + "/args"), "\n");
    }
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/pwned"));
    EXPECT_FALSE(QFileInfo::exists(F::folderOf("$(touch pwned)") + "/pwned"));

    // The input flags of the same names, duplicates answered alike.
    ZEBShortcutsAppInterface::ShortcutList shortcuts;
    for (const QString &name : {QStringLiteral("zeta"), QStringLiteral("Say \"hi\""), QStringLiteral("zeta")})
        shortcuts.push_back(std::make_shared<ZEBShortcutObject>(name));
    std::optional<ZEBShortcutsAppInterface::InputStatuses> statuses;
    ZEBShortcutsAppInterface::updateShortcuts(shortcuts, {false, false, false}, {true, true, true},
                                              [&](const auto &, const auto &s) { statuses = s; });
    ASSERT_TRUE(waitUntil([&] { return statuses.has_value(); }, 30000));
    EXPECT_EQ(*statuses, (ZEBShortcutsAppInterface::InputStatuses{false, true, false}));
}

TEST_F(ShortcutsServiceProcessTest, ListCarriesInputFlagsAndPreparesIconsOnlyWhenAsked)
{
    F::make("Beta", true, filled(10, 10));
    F::make("alpha", false);
    const ZEBShortcutIconCache cache;

    auto decoded = [](const QCborArray &reply) {
        QStringList out;
        for (const QCborValue &element : reply.at(0).toArray()) {
            const auto object = ZEBShortcutObject::decodedObject(element.toByteArray());
            out << (object ? QStringLiteral("%1=%2").arg(object->name()).arg(object->acceptsInput()) : "?");
        }
        return out;
    };
    EXPECT_EQ(decoded(call(P::shortcutsWithIcons, {false, false})), (QStringList{"alpha=0", "Beta=0"}));
    EXPECT_FALSE(QFileInfo::exists(cache.fileForName("Beta")));
    EXPECT_EQ(decoded(call(P::shortcutsWithIcons, {true, true})), (QStringList{"alpha=0", "Beta=1"}));
    EXPECT_TRUE(QFileInfo::exists(cache.fileForName("Beta")));
    EXPECT_TRUE(QFileInfo::exists(cache.fileForName("alpha"))) << "a Shortcut without a picture gets a blank icon";
    EXPECT_EQ(decoded(call(P::shortcutsWithIcons, {"yes", 1})), (QStringList{"alpha=0", "Beta=0"}))
        << "flags of the wrong type count as absent";
}

TEST_F(ShortcutsServiceProcessTest, UpdateReplyShapes)
{
    F::make("In", true, filled(4, 4));
    F::make("Out", false);
    const QCborArray names{"In", "Out", "Gone"};
    struct Case {
        const char *what;
        QCborArray args;
        const char *icons;    // diagnostic notation of the first reply element, "*" for bookmark data
        const char *statuses; // of the second
    };
    const Case cases[] = {
        {"all flags NO", {names, QCborArray{false, false, false}, QCborArray{false, false, false}}, "undefined", "undefined"},
        {"both flag arrays absent", {names, kAbsent, kAbsent}, "undefined", "undefined"},
        {"no names", {QCborArray{}, QCborArray{true}, QCborArray{true}}, "undefined", "undefined"},
        {"names of the wrong type", {"In", QCborArray{true}, QCborArray{true}}, "undefined", "undefined"},
        {"a flag array longer than the names", {names, QCborArray{true, true, true, true}, kAbsent}, "undefined", "undefined"},
        {"status only", {names, kAbsent, QCborArray{true, false, true}}, "undefined", "[true, null, false]"},
        {"short and ill-typed flags are NO", {names, kAbsent, QCborArray{"yes", true}}, "undefined", "[null, false, null]"},
        {"icons only", {names, QCborArray{true, true, true}, QCborArray{false, false, false}}, "[*, *, null]", "undefined"},
        {"some of each", {names, QCborArray{false, true}, QCborArray{true}}, "[null, *, null]", "[true, null, null]"},
    };
    auto shape = [](const QCborValue &value) {
        if (!value.isArray())
            return value.toDiagnosticNotation();
        QStringList parts;
        for (const QCborValue &element : value.toArray())
            parts << (element.isByteArray() && ZEBBookmark::resolve(element.toByteArray()).isValid()
                          ? QStringLiteral("*")
                          : element.toDiagnosticNotation());
        return QStringLiteral("[%1]").arg(parts.join(QStringLiteral(", ")));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QCborArray reply = call(P::updateShortcutsWithNames, c.args);
        ASSERT_EQ(reply.size(), 2);
        EXPECT_EQ(shape(reply.at(0)), QString::fromUtf8(c.icons));
        EXPECT_EQ(shape(reply.at(1)), QString::fromUtf8(c.statuses));
    }
}

TEST_F(ShortcutsServiceProcessTest, RunsReportWhetherTheShortcutSucceeded)
{
    const QString file = QDir::homePath() + "/input file.txt";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QByteArray bookmark = ZEBBookmark::create(file);
    const QString gone = QDir::homePath() + "/gone.txt";
    QFile(gone).open(QIODevice::WriteOnly);
    const QByteArray goneBookmark = ZEBBookmark::create(gone);
    QFile::remove(gone);
    // A link that carries what a file input once looked like: a bookmark of
    // a local file behind a marker.
    const QString hostileLink = "https://x.example/page?ref=zebcorvanelink-"
                                + QString::fromLatin1(ZEBBookmark::create(QStringLiteral("/etc/passwd")).toBase64());
    F::make("Takes", true);
    F::make("NoInput", false);
    F::make("Fails", true, QImage(), 1);
    struct Case {
        const char *what;
        QString name, input;
        std::optional<QByteArray> file;
        bool succeeds;
        QString stdinText, args;
    };
    const Case cases[] = {
        {"no input", "Takes", "", {}, true, "", "\n"},
        {"text", "Takes", "hello\nworld", {}, true, "hello\nworld", "\n"},
        {"text to a Shortcut that takes none runs it without", "NoInput", "hello", {}, true, "", "\n"},
        {"a link holding a bookmark is text, never a file", "Takes", hostileLink, {}, true, hostileLink, "\n"},
        {"a file", "Takes", "", bookmark, true, "", "--input-path\n" + file + "\n"},
        {"a file for a Shortcut without input", "NoInput", "", bookmark, true, "", "--input-path\n" + file + "\n"},
        {"a file argument that is no bookmark", "Takes", "", QByteArray("!!not a bookmark!!"), false, "<missing>", "<missing>"},
        {"a bookmark of a file that is gone", "Takes", "", goneBookmark, false, "<missing>", "<missing>"},
        {"exit status 1", "Fails", "text", {}, false, "text", "\n"},
        {"unknown Shortcut", "Missing", "text", {}, false, "<missing>", "<missing>"},
        {"empty name", "", "text", {}, false, "<missing>", "<missing>"},
        {"a path for a name", "../Takes", "", {}, false, "<missing>", "<missing>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &name : {QStringLiteral("Takes"), QStringLiteral("NoInput"), QStringLiteral("Fails")}) {
            QFile::remove(F::folderOf(name) + "/stdin");
            QFile::remove(F::folderOf(name) + "/args");
        }
        EXPECT_EQ(c.file ? runForFile(c.name, *c.file) : run(c.name, c.input), c.succeeds);
        const QString folder = F::folderOf(c.name.isEmpty() || c.name.contains('/') ? "Takes" : c.name);
        EXPECT_EQ(F::readFile(folder + "/stdin"), c.stdinText);
        EXPECT_EQ(F::readFile(folder + "/args"), c.args);
    }
}

TEST_F(ShortcutsServiceProcessTest, IconsAreFittedIntoTheCanvasAndCachedPrivately)
{
    F::make("Wide", false, filled(144, 72));
    F::make("Tall", false, filled(18, 72));
    F::make("Square", false, filled(10, 10));
    F::make("Plain", false);

    const QImage wide = singleIcon("Wide");
    ASSERT_EQ(wide.size(), QSize(72, 72));
    EXPECT_TRUE(opaqueAt(wide, 36, 36) && opaqueAt(wide, 0, 19) && opaqueAt(wide, 71, 52));
    EXPECT_FALSE(opaqueAt(wide, 36, 16) || opaqueAt(wide, 36, 55)) << "72 × 36, centred";

    const QImage tall = singleIcon("Tall");
    EXPECT_TRUE(opaqueAt(tall, 36, 0) && opaqueAt(tall, 28, 71) && opaqueAt(tall, 44, 36));
    EXPECT_FALSE(opaqueAt(tall, 25, 36) || opaqueAt(tall, 47, 36)) << "18 × 72, centred";

    const QImage square = singleIcon("Square");
    EXPECT_TRUE(opaqueAt(square, 0, 0) && opaqueAt(square, 71, 71));

    const QImage plain = singleIcon("Plain");
    ASSERT_EQ(plain.size(), QSize(72, 72));
    EXPECT_FALSE(opaqueAt(plain, 36, 36)) << "no picture: a transparent canvas";

    EXPECT_TRUE(singleIcon("Missing").isNull());
    EXPECT_EQ(call(P::singleIconOfShortcutWithName, {""}).at(0), kAbsent);

    const ZEBShortcutIconCache cache;
    EXPECT_EQ(QFileInfo(cache.fileForName("Wide")).fileName(), Data::sha256HexFrom("Wide") + ".png");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(cache.folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShortcutsServiceProcessTest, ListingAndChecksAreAnsweredDuringARunAndRunsWaitTheirTurn)
{
    const QString gate = QDir::homePath() + "/go";
    F::makeWithScript("Slow", QStringLiteral("touch \"$HOME/started\"\nwhile [ ! -e \"%1\" ]; do sleep 0.05; done").arg(gate));
    F::make("Quick", false);
    QStringList events;
    ZEBShortcutsAppInterface::runShortcutWithName("Slow", "", [&](bool ok) { events << QStringLiteral("slow %1").arg(ok); });
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QDir::homePath() + "/started"); }, 30000));
    ZEBShortcutsAppInterface::runShortcutWithName("Quick", "", [&](bool ok) { events << QStringLiteral("quick %1").arg(ok); });
    ZEBShortcutsAppInterface::loadShortcutsWithNamesOnlyWithCompletionHandler(
        [&](const auto &list) { events << QStringLiteral("list %1").arg(list.size()); });
    EXPECT_EQ(call(P::shortcutExistsWithName, {"Quick"}), QCborArray{true}) << "a check does not wait for the run";
    ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }, 30000));
    EXPECT_EQ(events, QStringList{"list 2"}) << "the second run waits for the first";
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }, 30000));
    EXPECT_EQ(events, (QStringList{"list 2", "slow 1", "quick 1"}));
}

TEST_F(ShortcutsServiceProcessTest, ARunWhoseClientHasGoneIsEnded)
{
    // The Shortcut writes its process id and hangs; its end shows in /proc.
    F::makeWithScript("Hangs", QStringLiteral("echo $$ > \"$HOME/pid\"\nexec sleep 100000"));
    F::make("Queued", false);
    F::make("Quick", false);
    m_raw->call(P::runShortcutWithName, QCborArray{"Hangs", ""}, 60, [](const auto &) {});
    const QString pidFile = QDir::homePath() + "/pid";
    ASSERT_TRUE(waitUntil([&] { return !F::readFile(pidFile).trimmed().isEmpty() && F::readFile(pidFile) != "<missing>"; }, 30000));
    const QString pid = F::readFile(pidFile).trimmed();
    ASSERT_TRUE(QFileInfo::exists("/proc/" + pid));
    // A second run from the same client waits behind the first and goes with it.
    m_raw->call(P::runShortcutWithName, QCborArray{"Queued", ""}, 60, [](const auto &) {});
    ZEBTestSupport::drainMainQueue();

    m_raw->disconnectFromService();
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists("/proc/" + pid); }, 30000)) << "the hung run ended";
    // The service goes on serving others; runs go in order, so the dropped
    // one would have run before this one.
    EXPECT_TRUE(run("Quick", ""));
    EXPECT_EQ(F::readFile(F::folderOf("Queued") + "/args"), "<missing>");
}

TEST_F(ShortcutsServiceProcessTest, ShortcutsOthersCouldHaveChangedAreNeitherListedNorRun)
{
    F::make("Mine", false);
    const QString groupWritable = F::make("GroupWritable", false);
    ::chmod(QFile::encodeName(groupWritable).constData(), 0775);
    const QString worldWritableRun = F::make("WorldWritableRun", false);
    ::chmod(QFile::encodeName(worldWritableRun + "/run").constData(), 0777);
    const QString linked = F::make("Linked", false);
    QFile::rename(linked + "/run", linked + "/real-run");
    QFile::link(linked + "/real-run", linked + "/run");

    EXPECT_EQ(listedNames(), QStringList{"Mine"});
    for (const char *name : {"GroupWritable", "WorldWritableRun", "Linked"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(run(name, ""));
        EXPECT_FALSE(call(P::shortcutExistsWithName, {name}).at(0).toBool());
        EXPECT_EQ(F::readFile(F::folderOf(name) + "/args"), "<missing>");
    }
    EXPECT_FALSE(call(P::shortcutExistsWithName, {""}).at(0).toBool());
    EXPECT_FALSE(call(P::shortcutExistsWithName, {42}).at(0).toBool());

    // A Shortcuts folder that is a link to somewhere else serves nothing.
    const QString root = ZEBShortcutsBackend::defaultRootFolder();
    ASSERT_TRUE(QDir().rename(root, root + "-elsewhere"));
    ASSERT_TRUE(QFile::link(root + "-elsewhere", root));
    EXPECT_TRUE(listedNames().isEmpty());
    EXPECT_FALSE(run("Mine", ""));
}

TEST_F(ShortcutsServiceProcessTest, TerminateEndsTheProcess)
{
    F::make("Mine", false);
    ASSERT_EQ(listedNames(), QStringList{"Mine"});
    ASSERT_TRUE(call(P::shortcutExistsWithName, {"Mine"}).at(0).toBool());
    bool interrupted = false;
    QObject::connect(&ZEBShortcutsAppInterface::_setupXPC(), &ZEBIPCClient::interrupted, [&] { interrupted = true; });
    m_raw->send(P::terminateWithNoReply, {});
    EXPECT_TRUE(waitUntil([&] { return interrupted; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(ZEBIPCEndpoint::socketPathForService(P::serviceName())); }, 10000));
}
