/*
 * Keeps one table, guarded by a mutex, from class name to superclass name and factory.
 * Registration fills it; the unarchiver then asks whether a name is known and allowed, and has the
 * factory build the object. The allowed check climbs the superclass names held in the same table.
 */
#include "platform/archive/ZEBArchiveClassRegistry.h"

#include "platform/archive/ZEBKeyedUnarchiver.h"

#include <QHash>
#include <QMutex>

namespace {

struct Entry {
    QString superclass;
    ZEBArchiveClassRegistry::Factory factory;
};

struct Registry {
    QMutex mutex;
    QHash<QString, Entry> classes;
};

// Function-local so that registrations made during static initialisation of
// other translation units find it constructed.
Registry &registry()
{
    static Registry r;
    return r;
}

// Guards against a superclass cycle made by a faulty registration.
constexpr int MaxInheritanceDepth = 32;

} // namespace

void ZEBArchiveClassRegistry::registerClass(const QString &className, const QString &superclassName, Factory factory)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // A second registration of the same name replaces the first.
    r.classes.insert(className, Entry{superclassName, std::move(factory)});
}

bool ZEBArchiveClassRegistry::isRegistered(const QString &className)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.classes.contains(className);
}

bool ZEBArchiveClassRegistry::isAllowed(const QString &className, const QSet<QString> &allowedClasses)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    QString name = className;
    for (int i = 0; i < MaxInheritanceDepth && !name.isEmpty(); ++i) {
        // The set is asked before the table, so a name listed in the set passes even without a
        // registration.
        if (allowedClasses.contains(name))
            return true;
        const auto it = r.classes.constFind(name);
        if (it == r.classes.constEnd())
            return false;
        name = it->superclass;
    }
    return false;
}

ZEBCodingPtr ZEBArchiveClassRegistry::instantiate(const QString &className, ZEBKeyedUnarchiver &decoder)
{
    // The factory is copied so that it can run after the lock is released. It may decode nested
    // objects and so come back here, and QMutex is not recursive: calling it under the lock would
    // deadlock.
    Factory factory;
    {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        const auto it = r.classes.constFind(className);
        if (it != r.classes.constEnd())
            factory = it->factory;
    }
    if (!factory)
        return nullptr;
    return factory(decoder);
}
