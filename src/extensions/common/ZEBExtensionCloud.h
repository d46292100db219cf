#pragma once

#include <QObject>

#include <memory>

class ZEBCloudController;
class ZEBCloudStore;

// The record store the app uses (from the app-group settings: the embedded
// SQLite file, or the PostgreSQL server the user named) and the extensions'
// cloud controller on it, installed as the process's shared controller. The
// controller starts from the lists the app cached; it never registers this Mac.
class ZEBExtensionCloud : public QObject
{
    Q_OBJECT
public:
    // `ownRequestsOnly`: the controller holds no requests but the ones this
    // process makes (see ZEBCloudController::Configuration).
    explicit ZEBExtensionCloud(bool ownRequestsOnly = false, QObject *parent = nullptr);
    ~ZEBExtensionCloud() override;

    ZEBCloudController &controller() const { return *m_controller; }

private:
    std::unique_ptr<ZEBCloudStore> m_store;
    ZEBCloudController *m_controller = nullptr;
};
