/*
 * Forward-declares Store and exposes SQLite, D-Bus, OpenSSL, GIO and curl headers.
 */
#pragma once

#include <sqlite3.h>
#include <QDBusConnection>
#include <openssl/evp.h>
#include <gio/gio.h>
#include <curl/curl.h>

class Store;
