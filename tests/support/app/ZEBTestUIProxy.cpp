/*
 * Takes the shared proxy slot and gives it up only while still holding it, so a later proxy stays
 * installed.
 */
#include "ZEBTestUIProxy.h"

ZEBTestUIProxy::ZEBTestUIProxy()
{
    setSharedProxy(this);
}

ZEBTestUIProxy::~ZEBTestUIProxy()
{
    if (sharedProxy() == this)
        setSharedProxy(nullptr);
}

bool ZEBTestUIProxy::shakeTableViewIconAtIndex(int index)
{
    shakes.push_back(index);
    calls << QStringLiteral("shake %1").arg(index);
    return shakeHandler ? shakeHandler(index) : shakeAnswer;
}
