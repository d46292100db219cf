#pragma once

#include <QDBusUnixFileDescriptor>
#include <QString>

#include <optional>

// org.freedesktop.login1 on the system bus.
namespace ZEBLogind {
// Manager.Inhibit(what, who, why, mode); an invalid descriptor when refused
// or when logind is not there.
QDBusUnixFileDescriptor inhibit(const QString &what, const QString &why, const QString &mode);
// How long logind lets a delay inhibitor hold off sleep; nullopt when unknown.
std::optional<double> inhibitDelayMaxSeconds();
}
