/*
 * Opens the record store named in the shared settings and puts a cloud controller on it for an
 * extension process. The constructor installs that controller as the shared one; the destructor
 * withdraws it before anything is deleted.
 */
#include "extensions/common/ZEBExtensionCloud.h"

#include "model/ZEBCorvaneCommons.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cloud/ZEBCloudStoreConfiguration.h"
#include "platform/defaults/ZEBDefaults.h"
#include "sync/ZEBCloudController.h"

ZEBExtensionCloud::ZEBExtensionCloud(bool ownRequestsOnly, QObject *parent) : QObject(parent)
{
    ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
    group.synchronize();
    const ZEBCloudStoreConfiguration configuration =
        ZEBCloudStoreConfiguration::fromSettings(group.string(ZEBCloudStoreConfiguration::BackendSettingKey),
                                                 group.string(ZEBCloudStoreConfiguration::ConnectionStringSettingKey));
    m_store = std::make_unique<ZEBCloudStore>(configuration);

    ZEBCloudController::Configuration controllerConfiguration;
    controllerConfiguration.database = m_store.get();
    controllerConfiguration.extensionBuild = true;
    controllerConfiguration.ownRequestsOnly = ownRequestsOnly;
    m_controller = new ZEBCloudController(controllerConfiguration, this);
    ZEBCloudController::setSharedController(m_controller);
}

ZEBExtensionCloud::~ZEBExtensionCloud()
{
    ZEBCloudController::setSharedController(nullptr);
    // The controller was given a plain pointer to the store, so it goes first. Left to QObject, it
    // would be deleted as a child only after m_store was destroyed.
    delete m_controller;
    m_controller = nullptr;
}
