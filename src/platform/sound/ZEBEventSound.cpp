/*
 * Plays a theme sound through one libcanberra context, created at the first call and shared by the
 * whole process.
 */
#include "platform/sound/ZEBEventSound.h"

#include <canberra.h>

#include <mutex>

namespace {

ca_context *context()
{
    static ca_context *shared = nullptr;
    static std::once_flag once;
    // Runs once even when creation fails; after that, play returns false without another try.
    std::call_once(once, [] {
        if (ca_context_create(&shared) != CA_SUCCESS)
            shared = nullptr;
        else
            ca_context_change_props(shared, CA_PROP_APPLICATION_NAME, "Corvane", nullptr);
    });
    return shared;
}

} // namespace

namespace ZEBEventSound {

bool play(const QString &eventID)
{
    ca_context *ctx = context();
    if (!ctx)
        return false;
    const QByteArray id = eventID.toUtf8();
    return ca_context_play(ctx, 0, CA_PROP_EVENT_ID, id.constData(), nullptr) == CA_SUCCESS;
}

} // namespace ZEBEventSound
