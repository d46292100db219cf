/*
 * Turns Qt's reachability levels into the app's flag bits, both when asked and when Qt reports a
 * change, through one mapping so that the two cannot disagree.
 */
#include "platform/network/ZEBNetworkFlags.h"

#include <QNetworkInformation>

namespace {

quint32 flagsFor(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
        return 0;
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Unknown: // a backend that cannot tell must not block syncing
        return ZEBNetworkFlag::Reachable;
    }
    // Reached only by a value outside the enumerators above; it counts as reachable, like Unknown.
    return ZEBNetworkFlag::Reachable;
}

class SystemProvider : public ZEBNetworkFlagsProvider
{
public:
    explicit SystemProvider(QObject *parent) : ZEBNetworkFlagsProvider(parent)
    {
        // Qt keeps one shared instance, null until a backend is loaded, so loading is tried only
        // if that has not happened yet. It can stay null when no backend fits; the provider then
        // reports itself unavailable, with flags 0.
        if (!QNetworkInformation::instance())
            QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
        m_information = QNetworkInformation::instance();
        if (m_information) {
            connect(m_information, &QNetworkInformation::reachabilityChanged, this,
                    [this](QNetworkInformation::Reachability r) { emit flagsChanged(flagsFor(r)); });
        }
    }
    bool isAvailable() const override { return m_information != nullptr; }
    quint32 currentFlags() const override { return m_information ? flagsFor(m_information->reachability()) : 0; }

private:
    QNetworkInformation *m_information = nullptr;
};

} // namespace

ZEBNetworkFlagsProvider *ZEBNetworkFlagsProvider::createSystemProvider(QObject *parent)
{
    return new SystemProvider(parent);
}
