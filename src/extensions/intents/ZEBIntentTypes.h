/*
 * Holds the values handed from step to step of an intent: an intent struct goes in, a resolution
 * result says whether its parameter can be used, and a response carries the outcome. A result
 * pairs a kind with its payload, and the kind decides which field has meaning. Responses keep
 * their code as a plain integer, since each intent has its own code enum, and their optional
 * payloads stay absent until set.
 */
#pragma once

#include <QVariantMap>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// What the intents speak: the three intents, the Mac object they carry, the
// resolution results and the responses with their codes.

// One of the user's Macs as the intents show it. Matching against the
// registered devices is by identifier (the device's record name) only.
struct ZEBIntentMacType
{
    QString identifier;
    QString displayString;
    QString subtitle;
    QByteArray displayImage; // PNG
};

struct ZEBIntentMacTypeResolutionResult
{
    enum class Kind { Success, Disambiguation, ConfirmationRequired, NotRequired, Unsupported, NeedsValue };
    Kind kind = Kind::NeedsValue;
    // Filled by the factories for Success and ConfirmationRequired, absent for the other kinds.
    std::optional<ZEBIntentMacType> mac;
    std::vector<ZEBIntentMacType> candidates;

    static ZEBIntentMacTypeResolutionResult successWithResolvedZEBIntentMacType(const ZEBIntentMacType &mac);
    static ZEBIntentMacTypeResolutionResult
    disambiguationWithZEBIntentMacTypesToDisambiguate(const std::vector<ZEBIntentMacType> &candidates);
    static ZEBIntentMacTypeResolutionResult confirmationRequiredWithZEBIntentMacTypeToConfirm(const ZEBIntentMacType &mac);
    static ZEBIntentMacTypeResolutionResult notRequired();
    static ZEBIntentMacTypeResolutionResult unsupported();
    static ZEBIntentMacTypeResolutionResult needsValue();
    static bool supportsSecureCoding() { return true; }
};

struct ZEBURLResolutionResult
{
    enum class Kind { Success, NeedsValue };
    Kind kind = Kind::NeedsValue;
    QUrl url;

    // The braces fill the members in declaration order, so kind has to stay ahead of url.
    static ZEBURLResolutionResult successWithResolvedURL(const QUrl &url) { return {Kind::Success, url}; }
    // Empty braces take the member defaults: NeedsValue with an empty QUrl.
    static ZEBURLResolutionResult needsValue() { return {}; }
};

struct ZEBSaveLinkIntent
{
    QUrl link;
};

struct ZEBDownloadLinkIntent
{
    QUrl link;
    std::vector<ZEBIntentMacType> macs;
};

struct ZEBGetMacStatusIntent
{
    // Absent means no Mac was named, which is not the same as a Mac with an empty identifier.
    std::optional<ZEBIntentMacType> computer;
};

// A number has meaning only together with its intent: 101 is successNoSync here but
// successUnassigned for a download, where successNoSync is 102. A code must not be carried from
// one enum to another by its number.
enum class ZEBSaveLinkIntentResponseCode : qint64 { success = 4, failure = 5, notSetUp = 100, successNoSync = 101 };

enum class ZEBDownloadLinkIntentResponseCode : qint64 {
    success = 4,
    failure = 5,
    notSetUp = 100,
    successUnassigned = 101,
    successNoSync = 102,
    successUnassignedNoSync = 103,
};

enum class ZEBGetMacStatusIntentResponseCode : qint64 { success = 4, failure = 5, successOffline = 100 };

class ZEBSaveLinkIntentResponse
{
public:
    explicit ZEBSaveLinkIntentResponse(ZEBSaveLinkIntentResponseCode code) : m_code(qint64(code)) {}
    qint64 code() const { return m_code; }
    void setCode(qint64 code) { m_code = code; }
    // Why nothing was kept, and a set-aside file to tell of (outside the intents' own members).
    QString reason;
    // Empty when there is no set-aside file to tell of.
    QVariantMap setAside;

private:
    qint64 m_code;
};

class ZEBDownloadLinkIntentResponse
{
public:
    explicit ZEBDownloadLinkIntentResponse(ZEBDownloadLinkIntentResponseCode code) : m_code(qint64(code)) {}
    static ZEBDownloadLinkIntentResponse successIntentResponseWithMacs(const std::vector<ZEBIntentMacType> &macs);
    static ZEBDownloadLinkIntentResponse successNoSyncIntentResponseWithMacs(const std::vector<ZEBIntentMacType> &macs);

    qint64 code() const { return m_code; }
    void setCode(qint64 code) { m_code = code; }
    // Absent unless the code carries Macs.
    const std::optional<std::vector<ZEBIntentMacType>> &macs() const { return m_macs; }
    // An empty vector still makes macs() present, so a response without Macs is one on which this
    // was not called.
    void setMacs(const std::vector<ZEBIntentMacType> &macs) { m_macs = macs; }
    // Why nothing was kept, and a set-aside file to tell of (outside the intents' own members).
    QString reason;
    QVariantMap setAside;

private:
    qint64 m_code;
    std::optional<std::vector<ZEBIntentMacType>> m_macs;
};

class ZEBGetMacStatusIntentResponse
{
public:
    explicit ZEBGetMacStatusIntentResponse(ZEBGetMacStatusIntentResponseCode code) : m_code(qint64(code)) {}
    static ZEBGetMacStatusIntentResponse successIntentResponseWithComputer(const std::optional<ZEBIntentMacType> &computer);
    static ZEBGetMacStatusIntentResponse failureIntentResponseWithComputer(const std::optional<ZEBIntentMacType> &computer);
    static ZEBGetMacStatusIntentResponse
    successOfflineIntentResponseWithComputer(const std::optional<ZEBIntentMacType> &computer);

    qint64 code() const { return m_code; }
    void setCode(qint64 code) { m_code = code; }
    const std::optional<bool> &macIsAvailable() const { return m_macIsAvailable; }
    // Three states: true, false, and nullopt when no availability is given, which readers must
    // keep apart from false.
    void setMacIsAvailable(std::optional<bool> available) { m_macIsAvailable = available; }
    const std::optional<ZEBIntentMacType> &computer() const { return m_computer; }
    void setComputer(const std::optional<ZEBIntentMacType> &computer) { m_computer = computer; }

private:
    qint64 m_code;
    std::optional<bool> m_macIsAvailable;
    std::optional<ZEBIntentMacType> m_computer;
};
