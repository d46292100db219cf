/*
 * Takes link-check messages through their CBOR form and back, and pins down which ones the
 * decoders refuse. Two builders encode a known-good answer and request; the table tests then spoil
 * one key of a fresh copy per row, so a refusal can only come from that key. Another test runs
 * answers through sendableAnswer, encodeAnswer and decodeAnswer in that order, to show that
 * whatever a page supplies is cut, cleaned or downgraded until the decoder takes it. The last test
 * shows that an answer refused as a whole can still give the id and link of its check.
 */
#include "downloads/linkcheck/ZEBLinkCheckPageProtocol.h"

#include <QCborArray>
#include <QCborMap>

#include <gtest/gtest.h>

namespace {

using namespace ZEBLinkCheckPageProtocol;

// Built by the encoder rather than by hand, so the rows that spoil it work on the keys the encoder
// really writes. If a key were renamed there, a row that removes the old name would change
// nothing, the map would still decode and the row would fail.
QCborMap fileAnswer()
{
    Answer answer;
    answer.id = 7;
    answer.forURL = QUrl(QStringLiteral("https://example.org/get"));
    answer.verdict = Verdict::File;
    answer.url = QUrl(QStringLiteral("https://cdn.example.org/tool.tar.xz"));
    answer.title = QStringLiteral("tool.tar.xz");
    answer.mimeType = QStringLiteral("application/x-xz");
    return encodeAnswer(answer).toMap();
}

// The two cookies differ on purpose. The first has a leading dot in its domain, both flags and an
// expiry date; the second has no dot, no flags and no date, so it must come back as a host-only
// session cookie.
QCborMap checkRequest()
{
    QNetworkCookie domainCookie("session", "s3cr3t");
    domainCookie.setDomain(QStringLiteral(".example.org"));
    domainCookie.setPath(QStringLiteral("/"));
    domainCookie.setSecure(true);
    domainCookie.setHttpOnly(true);
    // In milliseconds this value needs more than 32 bits, so the exact comparison after decoding
    // also shows that nothing was narrowed or rounded to seconds on the way.
    domainCookie.setExpirationDate(QDateTime::fromMSecsSinceEpoch(1900000000000, Qt::UTC));
    QNetworkCookie hostOnly("pref", "dark");
    hostOnly.setDomain(QStringLiteral("example.org"));
    hostOnly.setPath(QStringLiteral("/app"));
    Request request;
    request.id = 3;
    request.url = QUrl(QStringLiteral("https://example.org/download?id=1"));
    request.userAgent = "Mozilla/5.0 (X)";
    request.accept = "text/html,*/*;q=0.8";
    request.cookies = {domainCookie, hostOnly};
    request.pageURLs = {QUrl(QStringLiteral("https://example.org/download?id=1"))};
    return encodeRequest(request).toMap();
}

TEST(LinkCheckPageProtocol, AnswersAreReadOnlyWhenWellFormed)
{
    const std::optional<Answer> good = decodeAnswer(fileAnswer());
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->id, 7u);
    EXPECT_EQ(good->verdict, Verdict::File);
    EXPECT_EQ(good->url, QUrl(QStringLiteral("https://cdn.example.org/tool.tar.xz")));
    EXPECT_EQ(good->title, QStringLiteral("tool.tar.xz"));

    // A page verdict needs neither link, title nor type. The same gap in the link of a file
    // verdict is refused, as the row "file without its link" shows.
    Answer page;
    page.id = 8;
    page.forURL = QUrl(QStringLiteral("http://example.org/"));
    page.verdict = Verdict::Page;
    const std::optional<Answer> untitled = decodeAnswer(encodeAnswer(page));
    ASSERT_TRUE(untitled.has_value());
    // Asks for null rather than comparing with an empty string, because QString treats null and
    // empty as equal. "No title" and "an empty title" are different answers here.
    EXPECT_TRUE(untitled->title.isNull()) << "no title stays no title";
    EXPECT_TRUE(untitled->mimeType.isNull());

    struct Row {
        const char *name;
        QString key;
        QCborValue value; // undefined: the key is removed
    };
    // A default-constructed QCborValue is undefined, which is how these rows ask for removal. The
    // others replace the value with one of the wrong type, out of range or not a web link. The
    // line-break row starts with a backslash and an n and swaps them for one real newline.
    const Row rows[] = {
        {"no id", QStringLiteral("id"), QCborValue()},
        {"id zero", QStringLiteral("id"), 0},
        {"negative id", QStringLiteral("id"), -4},
        {"id as text", QStringLiteral("id"), QStringLiteral("7")},
        {"no link asked about", QStringLiteral("for"), QCborValue()},
        {"asked about a local file", QStringLiteral("for"), QStringLiteral("file:///etc/passwd")},
        {"unknown verdict", QStringLiteral("verdict"), QStringLiteral("maybe")},
        {"file without its link", QStringLiteral("url"), QCborValue()},
        {"file somewhere not on the web", QStringLiteral("url"), QStringLiteral("javascript:alert(1)")},
        {"file on a local path", QStringLiteral("url"), QStringLiteral("file:///home/someone/.ssh/id_ed25519")},
        {"title with a line break", QStringLiteral("title"), QStringLiteral("a\\nb").replace(QLatin1String("\\n"), QLatin1String("\n"))},
        {"title beyond any page's", QStringLiteral("title"), QString(5000, QLatin1Char('x'))},
        {"type as bytes", QStringLiteral("mime"), QByteArray("text/html")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so the damage done by one row never reaches the next.
        QCborMap map = fileAnswer();
        if (row.value.isUndefined())
            map.remove(row.key);
        else
            map.insert(row.key, row.value);
        EXPECT_FALSE(decodeAnswer(map).has_value());
    }
    // An array is valid CBOR but not a map, so it must be refused before any key is looked up.
    EXPECT_FALSE(decodeAnswer(QCborArray{1, 2}).has_value());
}

TEST(LinkCheckPageProtocol, RequestsAreReadOnlyWhenWellFormed)
{
    const Incoming good = decodeIncoming(checkRequest());
    ASSERT_EQ(good.kind, Incoming::Kind::Check);
    ASSERT_TRUE(good.ok);
    EXPECT_EQ(good.request.id, 3u);
    EXPECT_EQ(good.request.url, QUrl(QStringLiteral("https://example.org/download?id=1")));
    EXPECT_EQ(good.request.userAgent, QByteArray("Mozilla/5.0 (X)"));
    ASSERT_EQ(good.request.cookies.size(), 2);
    EXPECT_EQ(good.request.cookies.at(0).domain(), QStringLiteral(".example.org"));
    EXPECT_TRUE(good.request.cookies.at(0).isSecure());
    EXPECT_TRUE(good.request.cookies.at(0).isHttpOnly());
    EXPECT_EQ(good.request.cookies.at(0).expirationDate().toMSecsSinceEpoch(), 1900000000000);
    EXPECT_EQ(good.request.cookies.at(1).domain(), QStringLiteral("example.org")) << "host-only stays host-only";
    EXPECT_TRUE(good.request.cookies.at(1).isSessionCookie());
    EXPECT_EQ(good.request.pageURLs.size(), 1);

    struct Row {
        const char *name;
        QString key;
        QCborValue value;
    };
    // toArray and toMap hand out copies, so the stripped cookie has to be written back into the
    // list. The second cookie stays intact: one bad cookie is enough to refuse the whole request.
    QCborArray cookieWithoutDomain = checkRequest().value(QStringLiteral("cookies")).toArray();
    QCborMap stripped = cookieWithoutDomain.at(0).toMap();
    stripped.remove(QStringLiteral("domain"));
    cookieWithoutDomain[0] = stripped;
    // The good request has one page and is taken, while these 65 are refused, so the limit on
    // pages lies somewhere from 1 to 64.
    QCborArray manyPages;
    for (int i = 0; i < 65; ++i)
        manyPages.append(QStringLiteral("https://example.org/%1").arg(i));
    // Each row leaves "id" and "op" alone, because the loop expects the message to be recognised
    // as a check with id 3 even though its content is refused.
    const Row rows[] = {
        {"local file", QStringLiteral("url"), QStringLiteral("file:///etc/shadow")},
        {"another scheme", QStringLiteral("url"), QStringLiteral("corvaneprobe://run")},
        {"identity that adds a header", QStringLiteral("userAgent"), QByteArray("X\r\nCookie: stolen=1")},
        {"identity as text", QStringLiteral("userAgent"), QStringLiteral("Mozilla")},
        {"cookie without a domain", QStringLiteral("cookies"), cookieWithoutDomain},
        {"cookies that are not a list", QStringLiteral("cookies"), QStringLiteral("session=1")},
        {"pages beyond any redirect chain", QStringLiteral("pages"), manyPages},
        {"a page that is a local file", QStringLiteral("pages"), QCborArray{QStringLiteral("file:///etc/passwd")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QCborMap map = checkRequest();
        map.insert(row.key, row.value);
        const Incoming incoming = decodeIncoming(map);
        // A refused check keeps its kind and id, so the sender can be told about it, but its link
        // comes back empty. Code that overlooks ok therefore has no link to load.
        EXPECT_EQ(incoming.kind, Incoming::Kind::Check);
        EXPECT_FALSE(incoming.ok);
        EXPECT_EQ(incoming.request.id, 3u) << "still answerable";
        EXPECT_TRUE(incoming.request.url.isEmpty());
    }

    // Without an id there is nobody to answer, and with an unknown op nothing to do. Both are
    // Unreadable rather than a check that is not ok.
    QCborMap noId = checkRequest();
    noId.remove(QStringLiteral("id"));
    EXPECT_EQ(decodeIncoming(noId).kind, Incoming::Kind::Unreadable);
    QCborMap unknown = checkRequest();
    unknown.insert(QStringLiteral("op"), QStringLiteral("open"));
    EXPECT_EQ(decodeIncoming(unknown).kind, Incoming::Kind::Unreadable);
    // A cancel carries its number in Incoming::id, whereas a check is numbered in request.id.
    const Incoming cancel = decodeIncoming(encodeCancel(9));
    EXPECT_EQ(cancel.kind, Incoming::Kind::Cancel);
    EXPECT_EQ(cancel.id, 9u);
}

TEST(LinkCheckPageProtocol, WhatAPageSaysIsSentInAFormTheAppTakes)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xA6"); // two UTF-16 units
    struct Row {
        const char *name;
        Verdict verdict;
        QUrl url;
        QString title;
        QString mimeType;
        // The three sent fields hold what must be read on the other side. A File whose link cannot
        // be taken turns into Unreachable and loses its title and type as well.
        Verdict sentVerdict;
        QString sentTitle;
        QString sentMimeType;
    };
    const QUrl file(QStringLiteral("https://cdn.example.org/tool.tar.xz"));
    // Titles are cut at 4096 UTF-16 units. With 4095 letters and the two-unit emoji the cut would
    // fall between its halves, so the emoji goes as a whole and 4095 remain. A tab, a carriage
    // return and a line feed each become a space, hence the two spaces before Q3, while other
    // controls and a lone surrogate vanish. A type of 312 characters is dropped, not cut, since
    // half a type would name another one.
    const Row rows[] = {
        {"title beyond the limit", Verdict::Page, QUrl(), QString(5000, QLatin1Char('x')), QStringLiteral("text/html"),
         Verdict::Page, QString(4096, QLatin1Char('x')), QStringLiteral("text/html")},
        {"cut never splits a character", Verdict::Page, QUrl(), QString(4095, QLatin1Char('x')) + emoji, QString(),
         Verdict::Page, QString(4095, QLatin1Char('x')), QString()},
        {"control characters", Verdict::AwaitingRefresh, QUrl(),
         QStringLiteral("Q\u0001u\u0000a\u001br\u007ft\u0085erly\tReport\r\nQ3"), QStringLiteral("text/html"),
         Verdict::AwaitingRefresh, QStringLiteral("Quarterly Report  Q3"), QStringLiteral("text/html")},
        {"half a character set by a script", Verdict::Page, QUrl(), QStringLiteral("A") + QChar(0xD800) + QStringLiteral("B"),
         QString(), Verdict::Page, QStringLiteral("AB"), QString()},
        {"title of nothing but controls stays a title", Verdict::Failed, QUrl(), QStringLiteral("\u0001\u0002"),
         QString(), Verdict::Failed, QStringLiteral(""), QString()},
        {"type beyond the limit", Verdict::File, file, QStringLiteral("tool.tar.xz"),
         QStringLiteral("application/") + QString(300, QLatin1Char('x')), Verdict::File, QStringLiteral("tool.tar.xz"),
         QString()},
        {"file of a script's making", Verdict::File,
         QUrl(QStringLiteral("blob:https://example.org/6f1c2b1e-8d3a-4c55-9d1e-2f0a7b3c9e41")), QStringLiteral("x.bin"),
         QStringLiteral("application/octet-stream"), Verdict::Unreachable, QString(), QString()},
        {"file at a link too long to take", Verdict::File,
         QUrl(QStringLiteral("https://cdn.example.org/") + QString(40000, QLatin1Char('a'))), QStringLiteral("a"),
         QString(), Verdict::Unreachable, QString(), QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Answer answer;
        answer.id = 4;
        answer.forURL = QUrl(QStringLiteral("https://example.org/get"));
        answer.verdict = row.verdict;
        answer.url = row.url;
        answer.title = row.title;
        answer.mimeType = row.mimeType;
        const std::optional<Answer> taken = decodeAnswer(encodeAnswer(sendableAnswer(answer)));
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->id, 4u);
        EXPECT_EQ(taken->forURL, answer.forURL);
        EXPECT_EQ(taken->verdict, row.sentVerdict);
        EXPECT_EQ(taken->title, row.sentTitle);
        // The comparison above cannot tell null from empty. The title made of controls alone must
        // arrive empty but not null, since the page did have a title.
        EXPECT_EQ(taken->title.isNull(), row.sentTitle.isNull());
        EXPECT_EQ(taken->mimeType, row.sentMimeType);
        // Once a file has been downgraded its link is no longer part of the answer, so the link is
        // compared just for verdicts that stay File.
        if (row.sentVerdict == Verdict::File) {
            EXPECT_EQ(taken->url, row.url);
        }
    }
}

TEST(LinkCheckPageProtocol, AnAnswerThatCannotBeTakenStillNamesItsCheck)
{
    // Only the title is spoiled, so decodeAnswer refuses the message while id and link stay
    // readable. With these two the receiver can end that one check instead of leaving it waiting.
    QCborMap longTitle = fileAnswer();
    longTitle.insert(QStringLiteral("title"), QString(5000, QLatin1Char('x')));
    ASSERT_FALSE(decodeAnswer(longTitle).has_value());
    const std::optional<AnswerTarget> target = answerTarget(longTitle);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->id, 7u);
    EXPECT_EQ(target->forURL, QUrl(QStringLiteral("https://example.org/get")));

    QCborMap noId = fileAnswer();
    noId.remove(QStringLiteral("id"));
    EXPECT_FALSE(answerTarget(noId).has_value());
    // The link must pass the same test as in a full answer: an id next to a local path does not
    // name a check.
    QCborMap localFor = fileAnswer();
    localFor.insert(QStringLiteral("for"), QStringLiteral("file:///etc/passwd"));
    EXPECT_FALSE(answerTarget(localFor).has_value());
    EXPECT_FALSE(answerTarget(QCborArray{1, 2}).has_value());
}

} // namespace
