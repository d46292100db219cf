#pragma once

// Link texts as a user types, pastes or drops them, and the one link each
// becomes (empty: not a link the app takes). Every entry (the add sheet's
// field, paste and drop, a launch's arguments, internet-location files,
// Services, the share tool and the intents) is given the same texts and must
// come to the same outcome.
//
// Characters a link cannot carry are percent-encoded, as browsers encode
// them; an escape that is already there stays; a "%" that starts no escape
// is kept as the character it is (encoded, since a link holds it only so).
// A host whose last label is a number is an IPv4 address, written out in
// full; one that is not a valid address is no link at all. A link still
// needs a dot somewhere, as every link the app takes does.

#include <QString>
#include <QUrl>

namespace ZEBLinkTextCases {

struct Case
{
    const char *text;
    const char *link; // the link's fully encoded form; empty: refused
};

inline constexpr Case cases[] = {
    {"https://example.org/50%off.zip", "https://example.org/50%25off.zip"},
    {"https://example.org/50%25off.zip", "https://example.org/50%25off.zip"},
    {"https://example.org/a{b}.zip", "https://example.org/a%7Bb%7D.zip"},
    {"https://example.org/a|b.zip", "https://example.org/a%7Cb.zip"},
    {"https://example.org/say\"hi\".zip", "https://example.org/say%22hi%22.zip"},
    {"https://example.org/tick`.zip", "https://example.org/tick%60.zip"},
    {"https://example.org/two words.zip", "https://example.org/two%20words.zip"},
    {"https://example.org/caf%C3%A9.zip", "https://example.org/caf%C3%A9.zip"},
    {"https://example.org/r\xC3\xA9sum\xC3\xA9.pdf", "https://example.org/r%C3%A9sum%C3%A9.pdf"},
    {"https://example.org/v/1.2.3.4.5/x.zip", "https://example.org/v/1.2.3.4.5/x.zip"},
    {"http://192.168.1.20:8080/x.zip", "http://192.168.1.20:8080/x.zip"},
    {"http://0x7f.0.0.1/x.zip", "http://127.0.0.1/x.zip"},
    {"http://10.1/x.zip", "http://10.0.0.1/x.zip"},
    {"http://1.2.3.4.5/x.zip", ""},
    {"http://256.256.256.256/x.zip", ""},
    {"https://1.2.3.09/x.zip", ""},
    {"https://files.example.1/x.zip", ""},
    {"example.org/x.zip", ""},
};

inline QString text(const Case &c)
{
    return QString::fromUtf8(c.text);
}

inline QUrl link(const Case &c)
{
    return *c.link ? QUrl(QString::fromUtf8(c.link), QUrl::StrictMode) : QUrl();
}

inline bool accepted(const Case &c)
{
    return *c.link != 0;
}

} // namespace ZEBLinkTextCases
