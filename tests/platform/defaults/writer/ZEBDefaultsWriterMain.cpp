#include "platform/defaults/ZEBDefaults.h"

#include <QCoreApplication>

// Usage: writer <suite> <key prefix> <count>
// Writes <prefix>0 .. <prefix><count-1>, synchronising after each write so
// that its writes interleave with another writer's.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    ZEBDefaults *defaults = ZEBDefaults::suite(args[1]);
    if (!defaults)
        return 3;
    const int count = args[3].toInt();
    for (int i = 0; i < count; ++i) {
        defaults->setInteger(args[2] + QString::number(i), i);
        if (!defaults->synchronize())
            return 4;
    }
    return 0;
}
