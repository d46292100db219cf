/*
 * Table tests for the two steps that deal with a page's meta refresh, without server or web
 * engine. The first decides from the markup whether the head asks for a refresh; the second turns
 * the content value of such an instruction into the link it leads to, resolved against the page.
 */
#include "downloads/linkcheck/ZEBLinkCheckRules.h"
#include "downloads/linkcheck/ZEBURLDownloadability.h"

#include <gtest/gtest.h>

namespace {

struct MarkupCase {
    const char *name;
    const char *markup;
    bool refresh;
};

TEST(ZEBURLDownloadabilityMarkup, FirstMetaInsideTheHeadDecides)
{
    // The rows pin a text search, not an HTML parser. Only the first meta in the head counts, and
    // the word refresh anywhere inside it is enough, even in its content. The instruction ends at
    // the next closing bracket, so an unclosed meta borrows the one of the head's end tag and
    // still counts; with no bracket left at all it does not.
    const MarkupCase cases[] = {
        {"plain refresh", "<html><head><meta http-equiv=\"refresh\" content=\"0; url=/f\"></head></html>", true},
        {"letter case ignored", "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" content=\"0\"></HEAD></HTML>", true},
        {"spaced head start", "<html>< head><meta http-equiv=\"refresh\"></head></html>", true},
        {"two spaces after meta", "<head><meta  http-equiv=\"refresh\"></head>", true},
        {"spaced meta and head end", "<head>< meta http-equiv=\"refresh\">< / head>", true},
        {"first meta is not a refresh", "<head><meta http-equiv=\"content-type\" content=\"text/html\">"
                                        "<meta http-equiv=\"refresh\" content=\"0\"></head>",
         false},
        {"refresh anywhere in the first instruction",
         "<head><meta http-equiv=\"x-note\" content=\"no refresh here\"></head>", true},
        {"refresh only after the instruction's end", "<head><meta http-equiv=\"x\"> refresh</head>", false},
        {"meta outside the head", "<html><head><title>t</title></head><body>"
                                  "<meta http-equiv=\"refresh\" content=\"0\"></body></html>",
         false},
        {"meta name is no http-equiv", "<head><meta name=\"refresh\" content=\"0\"></head>", false},
        {"no head", "<html><meta http-equiv=\"refresh\" content=\"0\"></html>", false},
        {"head never ends", "<html><head><meta http-equiv=\"refresh\" content=\"0\">", false},
        {"instruction ends past the head", "<head><meta http-equiv=\"refresh\" </head><body>", true},
        {"instruction never ends", "<head><meta http-equiv=\"refresh\" </head", false},
        {"empty", "", false},
    };
    for (const MarkupCase &c : cases)
        EXPECT_EQ(ZEBURLDownloadability::markupHeadAsksForRefresh(QString::fromUtf8(c.markup)), c.refresh) << c.name;
}

TEST(ZEBURLDownloadabilityMarkup, RefreshLeadsWhereABrowserWouldGo)
{
    // Lies in a folder, so the two kinds of relative link give different results: /next goes to
    // the root, other.zip to /dir/other.zip.
    const QUrl page(QStringLiteral("https://example.org/dir/page.html"));
    struct Case {
        const char *name;
        const char *content;
        QUrl target;
    };
    // A valid time must come first and be followed by a separator or the end: "30" alone leads
    // back to the page, while "0x; url=/next" gives an empty link. The word url is dropped only
    // when an equals sign follows, so urlaub.html stays a file name. Data and local links are
    // returned as they are, not filtered here.
    const Case cases[] = {
        {"relative link", "0; url=/next", QUrl(QStringLiteral("https://example.org/next"))},
        {"letter case and spaces", " 5 ,  URL = 'other.zip' ", QUrl(QStringLiteral("https://example.org/dir/other.zip"))},
        {"no url name", "0;https://cdn.example.org/f.iso", QUrl(QStringLiteral("https://cdn.example.org/f.iso"))},
        {"data link", "0; url=\"data:text/html,<b>x</b>\"", QUrl(QStringLiteral("data:text/html,<b>x</b>"))},
        {"local file", "1; url=file:///etc/passwd", QUrl(QStringLiteral("file:///etc/passwd"))},
        {"a word called url", "0; urlaub.html", QUrl(QStringLiteral("https://example.org/dir/urlaub.html"))},
        {"time alone reloads the page", "30", page},
        {"time with a separator alone", "30; ", page},
        {"no time", "url=/next", QUrl()},
        {"time glued to text", "0x; url=/next", QUrl()},
        {"empty", "", QUrl()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZEBLinkCheckRules::refreshTarget(QString::fromUtf8(c.content), page), c.target) << c.name;
}

} // namespace
