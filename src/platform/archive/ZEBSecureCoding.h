#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

class ZEBKeyedArchiver;

// A class whose instances can be stored in a keyed archive. Decoding is done
// by a factory registered with ZEBArchiveClassRegistry under archiveClassName().
class ZEBSecureCoding
{
public:
    virtual ~ZEBSecureCoding() = default;
    virtual QString archiveClassName() const = 0;
    virtual void encodeWithCoder(ZEBKeyedArchiver &coder) const = 0;
};

using ZEBCodingPtr = std::shared_ptr<ZEBSecureCoding>;
Q_DECLARE_METATYPE(ZEBCodingPtr)
