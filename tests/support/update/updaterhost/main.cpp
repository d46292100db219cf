// The Updater program as it ships (Updater::runProgram with the shipped
// environment), put in place of a test bundle's Updater, except for what a
// test must choose: the key its archive is signed with (the shipped one is
// compiled in) and the identifier of the app to update, so that no app of
// another run is ever asked to quit.
//   ZEB_TEST_UPDATER_KEY        a file holding the public key (PEM)
//   ZEB_TEST_UPDATER_BUNDLE_ID  the identifier of the app to update
#include "helpers/shared/ZEBHelperAppInfo.h"
#include "libraries/updates/updater/Updater.h"

#include <QFile>

int main(int argc, char **argv)
{
    return Updater::runProgram(
        argc, argv, [] { ZEBHelperAppInfo::configureLibraryAppInfo(); },
        [] {
            UpdaterEnvironment env = Updater::shippedEnvironment(QString::fromLatin1(ZEBHelperAppInfo::kMainAppName),
                                                                 qEnvironmentVariable("ZEB_TEST_UPDATER_BUNDLE_ID"));
            QFile key(qEnvironmentVariable("ZEB_TEST_UPDATER_KEY"));
            env.publicKeyPem = key.open(QIODevice::ReadOnly) ? key.readAll() : QByteArray();
            return env;
        });
}
