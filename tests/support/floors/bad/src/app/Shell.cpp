#include "platform/Store.h"

#include <gio/gio.h>
#include <QDBusConnection>
#include <libpq-fe.h>
#include <openssl/evp.h>
#include <curl/curl.h>
