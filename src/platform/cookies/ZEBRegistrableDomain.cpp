/*
 * Works out the registrable part of a host name and, from that, whether a cookie's domain belongs
 * to a site. Names are first brought to one lowercase ASCII form, then matched label by label
 * against rule sets read from the suffix list on first need. Those sets are shared by the whole
 * process under one mutex; IP addresses bypass them.
 */
#include "platform/cookies/ZEBRegistrableDomain.h"

#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QSet>
#include <QUrl>

namespace ZEBRegistrableDomain {

namespace {

const QString kSystemList = QStringLiteral("/usr/share/publicsuffix/public_suffix_list.dat");

struct Rules
{
    bool loaded = false;
    QSet<QString> normal;     // "co.uk"
    QSet<QString> wildcard;   // "ck" for "*.ck"
    QSet<QString> exceptions; // "www.ck" for "!www.ck"
};

QMutex g_lock;
QString g_path;
QString g_loadedFrom;
Rules g_rules;

QString ascii(const QString &name)
{
    QString lower = name.trimmed().toLower();
    while (lower.endsWith(QLatin1Char('.')))
        lower.chop(1);
    const QByteArray ace = QUrl::toAce(lower);
    return ace.isEmpty() ? lower : QString::fromLatin1(ace);
}

// Call with g_lock held and keep it while using the result, since a later call may refill the same
// sets. A path is read once, and a failed open counts too: the sets stay empty until the path
// changes.
const Rules &rules()
{
    const QString path = g_path.isEmpty() ? kSystemList : g_path;
    if (g_loadedFrom == path)
        return g_rules;
    g_loadedFrom = path;
    g_rules = Rules();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return g_rules;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("//")))
            continue;
        const QString rule = line.section(QLatin1Char(' '), 0, 0);
        if (rule.startsWith(QLatin1Char('!')))
            g_rules.exceptions.insert(ascii(rule.mid(1)));
        else if (rule.startsWith(QLatin1String("*.")))
            g_rules.wildcard.insert(ascii(rule.mid(2)));
        else
            g_rules.normal.insert(ascii(rule));
    }
    g_rules.loaded = !g_rules.normal.isEmpty();
    return g_rules;
}

bool isAddress(const QString &host)
{
    QString bare = host;
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    return !QHostAddress(bare).isNull();
}

bool isWithin(const QString &name, const QString &domain)
{
    // The added dot keeps notexample.com from counting as part of example.com.
    return name == domain || name.endsWith(QLatin1Char('.') + domain);
}

} // namespace

QString of(const QString &host)
{
    const QString name = ascii(host);
    if (name.isEmpty())
        return {};
    if (isAddress(name))
        return name;
    QMutexLocker lock(&g_lock);
    const Rules &list = rules();
    if (!list.loaded)
        return {};
    const QStringList labels = name.split(QLatin1Char('.'));
    // The longest matching rule wins; an exception names a registrable domain
    // outright. Without any match the last label is the suffix.
    qsizetype suffixStart = labels.size() - 1;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const QString candidate = labels.mid(i).join(QLatin1Char('.'));
        if (list.exceptions.contains(candidate)) {
            suffixStart = i + 1;
            break;
        }
        const QString parent = labels.mid(i + 1).join(QLatin1Char('.'));
        if (list.normal.contains(candidate) || (i + 1 < labels.size() && list.wildcard.contains(parent))) {
            suffixStart = i;
            break;
        }
    }
    if (suffixStart == 0)
        return {};
    return labels.mid(suffixStart - 1).join(QLatin1Char('.'));
}

bool cookieBelongsToSite(const QString &cookieDomain, const QString &siteHost)
{
    QString domain = ascii(cookieDomain);
    while (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    const QString site = ascii(siteHost);
    if (domain.isEmpty() || site.isEmpty())
        return false;
    if (isAddress(site) || isAddress(domain))
        return domain == site;
    const QString registrable = of(site);
    // Empty here means no list, or a site that is itself a public suffix. The dot test keeps a
    // single-label domain such as com from covering the sites below it.
    if (registrable.isEmpty())
        return domain == site || (isWithin(site, domain) && domain.contains(QLatin1Char('.')));
    return isWithin(domain, registrable);
}

void setListPathForTesting(const QString &path)
{
    QMutexLocker lock(&g_lock);
    g_path = path;
}

} // namespace ZEBRegistrableDomain
