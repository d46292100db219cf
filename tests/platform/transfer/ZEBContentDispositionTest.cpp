#include "platform/files/ZEBFileNameSanitizer.h"
#include "platform/transfer/ZEBContentDisposition.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *group;
    QByteArray header;
    const char *name; // UTF-8: the file name a browser saves under; empty: none (the link names it)
};

// The name the app gives the file: what the header suggests, through the one
// sanitiser every outside name passes.
QString savedName(const QByteArray &header)
{
    return ZEBFileNameSanitizer::sanitizedFileName(ZEBContentDisposition::filename(header));
}

} // namespace

TEST(ZEBContentDisposition, NamesTheFileAsBrowsersDo)
{
    const std::vector<Case> cases = {
        // The header's own examples: type and parameter names in any case,
        // space around "=", the extended name winning over the plain one.
        {"examples", "Attachment; filename=example.html", "example.html"},
        {"examples", "INLINE; FILENAME= \"an example.html\"", "an example.html"},
        {"examples", "attachment; filename*= UTF-8''%e2%82%ac%20rates", "\xE2\x82\xAC rates"},
        {"examples", "attachment; filename=\"EURO rates\"; filename*=utf-8''%e2%82%ac%20rates", "\xE2\x82\xAC rates"},
        {"examples", "attachment; filename*=iso-8859-1'en'%A3%20rates", "\xC2\xA3 rates"},
        {"examples", "attachment; filename*=UTF-8''%c2%a3%20and%20%e2%82%ac%20rates", "\xC2\xA3 and \xE2\x82\xAC rates"},
        {"examples", "attachment; filename=\"quoted \\\"pair\\\".txt\"", "quoted \"pair\".txt"},
        {"examples", "attachment; filename=\"semi;colon.txt\"; size=12", "semi;colon.txt"},
        {"examples", "attachment; creation-date=\"Wed, 12 Feb 1997 16:29:51 -0500\"; filename=dated.txt", "dated.txt"},
        {"examples", "inline", ""},
        {"examples", "attachment", ""},
        {"examples", "attachment; filename=\"\"", ""},

        // No disposition type: the parameters still name the file.
        {"no type", "filename=x.bin", "x.bin"},
        {"no type", "filename=\"two words.pdf\"", "two words.pdf"},
        {"no type", "  filename*=UTF-8''caf%C3%A9.txt", "caf\xC3\xA9.txt"},
        {"no type", "filename=plain.txt; filename*=UTF-8''%C3%BC.txt", "\xC3\xBC.txt"},

        // A header folded over lines reads as if each fold were one space.
        {"folded", "attachment;\r\n filename=folded.bin", "folded.bin"},
        {"folded", "attachment;\r\n\tfilename=\"tab folded.bin\"", "tab folded.bin"},
        {"folded", "attachment; filename=\"long\r\n name.bin\"", "long name.bin"},
        {"folded", "attachment;  \r\n   filename*=UTF-8''%E2%82%AC.bin\r\n ; filename=e.bin", "\xE2\x82\xAC.bin"},
        {"folded", "attachment;\n filename=bare-lf.bin", "bare-lf.bin"},

        // filename* in any character set the converters know; one they do not
        // know, or bytes that are not of the set, leave the plain name.
        {"charsets", "attachment; filename*=windows-1252''%80%20%93q%94.txt", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D.txt"},
        {"charsets", "attachment; filename*=Shift_JIS''%93%FA%96%7B%8C%EA.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"},
        {"charsets", "attachment; filename*=EUC-JP''%C6%FC%CB%DC%B8%EC.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"},
        {"charsets", "attachment; filename*=euc-kr'ko'%C7%D1%B1%B9%BE%EE.txt", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt"},
        {"charsets", "attachment; filename*=KOI8-R''%CF%D4%DE%A3%D4.doc", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.doc"},
        {"charsets", "attachment; filename*=GB18030''%B1%A8%B8%E6.xls", "\xE6\x8A\xA5\xE5\x91\x8A.xls"},
        {"charsets", "attachment; filename*=Big5''%B3%F8%A7i.xls", "\xE5\xA0\xB1\xE5\x91\x8A.xls"},
        {"charsets", "attachment; filename=fallback.txt; filename*=x-no-such-set''abc.txt", "fallback.txt"},
        {"charsets", "attachment; filename=fallback.txt; filename*=UTF-8''%FF%FE.txt", "fallback.txt"},
        {"charsets", "attachment; filename=fallback.txt; filename*=Shift_JIS''%93.txt", "fallback.txt"},
        {"charsets", "attachment; filename=fallback.txt; filename*=ibm-943,swaplfnl''abc.txt", "fallback.txt"},

        // filename* wins wherever it stands; a malformed one is ignored.
        {"preference", "attachment; filename*=UTF-8''%C3%A9t%C3%A9.txt; filename=ete.txt", "\xC3\xA9t\xC3\xA9.txt"},
        {"preference", "attachment; filename=ete.txt; filename*=UTF-8''%C3%A9t%C3%A9.txt", "\xC3\xA9t\xC3\xA9.txt"},
        {"preference", "attachment; filename=plain.txt; filename*=\"UTF-8''quoted.txt\"", "plain.txt"},
        {"preference", "attachment; filename=plain.txt; filename*=UTF-8'one-quote.txt", "plain.txt"},
        {"preference", "attachment; filename=plain.txt; filename*=''no-charset.txt", "plain.txt"},
        {"preference", "attachment; filename=plain.txt; filename*=UTF-8''", "plain.txt"},
        {"preference", "attachment; filename=first.txt; filename=second.txt", "first.txt"},
        {"preference", "attachment; filename*=UTF-8''first.txt; filename*=UTF-8''second.txt", "first.txt"},

        // A space the server forgot to encode in filename* stays a space.
        {"raw space", "attachment; filename*=utf-8''%F0%90%8C%B0 3.png", "\xF0\x90\x8C\xB0 3.png"},
        {"raw space", "filename*=UTF-8''two words.txt", "two words.txt"},
        {"raw space", "attachment; filename*=UTF-8''a  b.txt ; filename=x.txt", "a  b.txt"},
        {"raw space", "attachment; filename*=iso-8859-1''caf%E9 noir.txt", "caf\xC3\xA9 noir.txt"},
        {"raw space", "attachment; filename*= UTF-8''trailing.txt   ", "trailing.txt"},
        {"raw space", " filename*=UTF-8''%E2%82%AC rates", "\xE2\x82\xAC rates"},
        {"raw space", "attachment; filename*=UTF-8''tab\there.txt", "tabhere.txt"}, // the sanitiser drops the tab
        {"raw space", "attachment; filename=plain.txt; filename*=UTF-8''%C3%A9 t%C3%A9.txt", "\xC3\xA9 t\xC3\xA9.txt"},
        {"raw space", "attachment; filename*=UTF-8''caf\xC3\xA9 x.txt; filename=plain.txt", "plain.txt"},
        {"raw space", "attachment; filename*=\"UTF-8''a b.txt\"; filename=plain.txt", "plain.txt"},
        {"raw space", "attachment; filename*=UTF-8'a b.txt; filename=plain.txt", "plain.txt"},
        {"raw space", "attachment; filename*=UTF-8''a\x01b.txt; filename=plain.txt", "plain.txt"},

        // A quote inside an unquoted name opens a stretch a semicolon does
        // not end.
        {"inner quotes", "filename=foo\"bar;baz\"qux", "foo\"bar;baz\"qux"},
        {"inner quotes", "attachment; filename=a\"b;c\"d.txt; size=3", "a\"b;c\"d.txt"},
        {"inner quotes", "attachment; filename=x\"y\".txt", "x\"y\".txt"},
        {"inner quotes", "attachment; filename=plain\"open;ended.txt", "plain\"open;ended.txt"},
        {"inner quotes", "attachment; filename=semi\"a;b\"; filename*=UTF-8''won.txt", "won.txt"},
        {"inner quotes", "attachment; filename=a\"b;c\"d; filename=second.txt", "a\"b;c\"d"},
        {"inner quotes", "filename=one\"two\"three\"four;five.txt", "one\"two\"three\"four;five.txt"},
        {"inner quotes", "attachment; filename=a\"\\\";\"b.txt", "a\"\\\";\"b.txt"},
        {"inner quotes", "attachment; filename=no-quotes;here.txt", "no-quotes"},
        {"inner quotes", "attachment; filename=\"whole;quoted.txt\"", "whole;quoted.txt"},
        {"inner quotes", "attachment;filename=a\"b\";filename=c.txt", "a\"b\""},
        {"inner quotes", "attachment; filename = x\"1;2\"y.bin ;size=9", "x\"1;2\"y.bin"},

        // A parameter is never read from inside a quoted string.
        {"quoted parameters", "\"foo; filename=bar;baz\"; filename=qux", "qux"},
        {"quoted parameters", "attachment; x=\"filename=inner.txt\"; filename=outer.txt", "outer.txt"},
        {"quoted parameters", "attachment; x=\"; filename=inner.txt\"; filename=outer.txt", "outer.txt"},
        {"quoted parameters", "attachment; title=\"a;filename*=UTF-8''in.txt\"; filename=out.txt", "out.txt"},
        {"quoted parameters", "attachment; x=\"filename=inner.txt", ""},
        {"quoted parameters", "\"filename=inner.txt\"", ""},
        {"quoted parameters", "inline; note=\"\\\";filename=in.txt\"; filename=out.txt", "out.txt"},
        {"quoted parameters", "attachment; x=\"a;b\"; filename=\"c;d.txt\"", "c;d.txt"},
        {"quoted parameters", "\"attachment; filename=in.txt\"", ""},
        {"quoted parameters", "attachment; \"filename\"=quoted-name.txt; filename=real.txt", "real.txt"},
        {"quoted parameters", "attachment; a=\"1\"; b=\";\"; filename=\";\".txt", ";\".txt"},
        {"quoted parameters", "form-data; name=\"field; filename=fake.exe\"; filename=\"real.txt\"", "real.txt"},

        // Text after a quoted name is part of the name, as browsers read it.
        {"after quotes", "attachment; filename=\"foo.html\".txt", "foo.html\".txt"},
        {"after quotes", "attachment; filename=\"a\".b; size=1", "a\".b"},
        {"after quotes", "attachment; filename=\"report\" .pdf", "report\" .pdf"},
        {"after quotes", "filename=\"x.tar\".gz", "x.tar\".gz"},
        {"after quotes", "attachment; filename=\"ok.txt\" ; size=1", "ok.txt"},
        {"after quotes", "attachment; filename=\"ok.txt\"   ", "ok.txt"},
        {"after quotes", "attachment; filename=\"ok.txt\"\r\n ; size=1", "ok.txt"},
        {"after quotes", "attachment; filename=\"two\"\"parts.txt\"", "two\"\"parts.txt"},
        {"after quotes", "attachment; filename=\"open.txt", "open.txt"},
        {"after quotes", "attachment; filename=\"a;b\".txt; filename=c.txt", "a;b\".txt"},
        {"after quotes", "attachment; filename=\"\".txt", "\".txt"},
        {"after quotes", "attachment; filename=\"a.txt\"x; filename*=UTF-8''b.txt", "b.txt"},

        // Unsafe names still reach the disk as one harmless component.
        {"unsafe", "attachment; filename=\"../../etc/passwd\"", "_.._etc_passwd"},
        {"unsafe", "attachment; filename*=UTF-8''..%2F..%2F.bashrc", "_.._.bashrc"},
        {"unsafe", "filename*=UTF-8''a%00b%0D%0A.txt", "ab.txt"},
        {"unsafe", "attachment; filename=\".hidden\"", "hidden"},
    };
    int right = 0;
    for (const Case &c : cases) {
        const QString expected = QString::fromUtf8(c.name);
        const QString got = savedName(c.header);
        right += got == expected;
        EXPECT_EQ(got.toStdString(), expected.toStdString()) << c.group << ": " << c.header.toStdString();
    }
    EXPECT_EQ(right, int(cases.size()));
}

// Only a download or an unknown kind asks to be saved; a page shown inline,
// or a header that names no kind, leaves the decision to the content type.
TEST(ZEBContentDisposition, AttachmentAndUnknownTypesAskToBeSaved)
{
    const QList<QPair<QByteArray, bool>> cases = {
        {"attachment", true},
        {"ATTACHMENT; filename=x.bin", true},
        {"attachment;\r\n filename=x.bin", true},
        {"x-unknown-kind; filename=x.bin", true},
        {"inline; filename=x.pdf", false},
        {"Inline", false},
        {"filename=x.bin", false},
        {"", false},
        {"attachmentx", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZEBContentDisposition::asksToBeSaved(c.first), c.second) << c.first.toStdString();
}
