#pragma once

#include "platform/archive/ZEBSecureCoding.h"

#include <QSet>
#include <QString>

#include <functional>

class ZEBKeyedUnarchiver;

// The names of the plain value classes an allowed-class set may hold. CBOR
// types map onto them: text → NSString, integer/float/bool → NSNumber,
// tag 1 → NSDate, tag 32 → NSURL, bytes → NSData, array → NSArray,
// {"$class":"NSDictionary"} → NSDictionary.
namespace ZEBArchiveClasses {
inline const QString String = QStringLiteral("NSString");
inline const QString Number = QStringLiteral("NSNumber");
inline const QString Date = QStringLiteral("NSDate");
inline const QString URL = QStringLiteral("NSURL");
inline const QString Data = QStringLiteral("NSData");
inline const QString MutableData = QStringLiteral("NSMutableData");
inline const QString Array = QStringLiteral("NSArray");
inline const QString Dictionary = QStringLiteral("NSDictionary");
} // namespace ZEBArchiveClasses

// Process-wide table of archivable classes: name → (superclass, factory).
// A class is accepted by an allowed-class set when it, or one of its
// registered superclasses, is in the set.
class ZEBArchiveClassRegistry
{
public:
    // Builds an instance from the decoder; returns nullptr (after calling
    // decoder.failWithError) when the stored values are unusable.
    using Factory = std::function<ZEBCodingPtr(ZEBKeyedUnarchiver &decoder)>;

    static void registerClass(const QString &className, const QString &superclassName, Factory factory);
    static bool isRegistered(const QString &className);
    static bool isAllowed(const QString &className, const QSet<QString> &allowedClasses);
    static ZEBCodingPtr instantiate(const QString &className, ZEBKeyedUnarchiver &decoder);
};

// Registers a class at static-initialisation time:
//   ZEB_REGISTER_ARCHIVE_CLASS(ZEBDownload, "ZEBBaseSyncObject", &ZEBDownload::decode)
#define ZEB_REGISTER_ARCHIVE_CLASS(ClassName, SuperclassName, FactoryFn)                               \
    namespace {                                                                                        \
    const bool zebArchiveRegistered_##ClassName = [] {                                                 \
        ZEBArchiveClassRegistry::registerClass(QStringLiteral(#ClassName), QStringLiteral(SuperclassName), \
                                               FactoryFn);                                             \
        return true;                                                                                   \
    }();                                                                                               \
    }
