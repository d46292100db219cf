#pragma once

#include "libraries/updates/updater/UpdaterViewController.h"

#include "ZEBTestBundles.h"
#include "ZEBTestHttpServer.h"
#include "ZEBTestSigningKey.h"

#include <QList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The Updater's flow in this process: a private install folder holding
// Corvane.app 1.0.0 (a bundle identifier of this run only), the archive served
// from 127.0.0.1 and signed with a key made for the run.
class UpdaterFlowTest : public ::testing::Test
{
protected:
    using Phase = UpdaterViewController::Phase;

    void SetUp() override;
    void TearDown() override;

    UpdaterEnvironment environment() const;
    UpdaterViewController *makeController(UpdaterEnvironment env);
    UpdaterViewController *makeController() { return makeController(environment()); }

    // A bundle (see ZEBTestAppBundle) zipped as an update archive.
    QByteArray updateArchive(const ZEBTestAppBundle &spec, qint64 paddingBytes = 0);
    QByteArray updateArchive(const QString &version) { return updateArchive(bundleSpec(version)); }
    ZEBTestAppBundle bundleSpec(const QString &version) const;

    QByteArray signatureHeader(const QByteArray &archive) const;
    // Serves the archive with a valid signature (or the header given).
    ZEBTestHttpResponse archiveResponse(const QByteArray &archive) const;
    void serve(const ZEBTestHttpResponse &response);

    // Runs until the flow reached Complete, Failed or manual installation.
    bool runToEnd(UpdaterViewController *controller, int timeoutMs = 60000);
    bool waitForPhase(UpdaterViewController *controller, Phase phase, int timeoutMs = 30000);

    QString installedVersion() const;
    QStringList installFolderEntries() const;

    static QByteArray downloadPath() { return QByteArrayLiteral("/download/CRVNMC"); }

    QTemporaryDir m_dir;
    QString m_bundleID;
    QString m_installFolder;
    QString m_installed;
    QString m_documents;
    ZEBTestHttpServer m_server;
    ZEBTestSigningKey m_key;
    QList<int> m_exits;
    QList<Phase> m_phases;
    std::unique_ptr<UpdaterViewController> m_controller;
    int m_payloads = 0;
};
