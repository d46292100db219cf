#include "libraries/base/ZEBMakerLinks.h"

QUrl halvornMacAppStoreDeveloperPageURL()
{
    static const QUrl url(QStringLiteral("macappstore://apps.apple.com/developer/halvorn"));
    return url;
}
