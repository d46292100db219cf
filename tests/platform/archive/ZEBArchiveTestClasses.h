#pragma once

#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"

// Small archivable classes: a base, a subclass holding one field of every
// kind, and an unrelated class that sets may leave out.
class ZEBTestRecord : public ZEBSecureCoding
{
public:
    QString name;
    QDateTime created;

    QString archiveClassName() const override { return QStringLiteral("ZEBTestRecord"); }
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override;
    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &decoder);

protected:
    void decodeBase(ZEBKeyedUnarchiver &decoder);
};

class ZEBTestEverything : public ZEBTestRecord
{
public:
    bool flag = false;
    qint64 count = 0;
    double ratio = 0;
    QUrl link;
    QByteArray blob;
    QStringList tags;
    ZEBCodingPtr child;
    std::vector<ZEBCodingPtr> children;
    QVariant extra;

    QString archiveClassName() const override { return QStringLiteral("ZEBTestEverything"); }
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override;
    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &decoder);
};

class ZEBTestOther : public ZEBSecureCoding
{
public:
    QString archiveClassName() const override { return QStringLiteral("ZEBTestOther"); }
    void encodeWithCoder(ZEBKeyedArchiver &) const override {}
    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &) { return std::make_shared<ZEBTestOther>(); }
};
