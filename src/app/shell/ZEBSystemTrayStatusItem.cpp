#include "app/shell/ZEBSystemTrayStatusItem.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

ZEBSystemTrayStatusItem::ZEBSystemTrayStatusItem(QObject *parent) : ZEBStatusItem(parent)
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("go-down"));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_ArrowDown);
    m_icon.setIcon(icon);
    m_icon.setToolTip(QStringLiteral("Corvane"));
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            emit clicked(Click::Primary);
            break;
        case QSystemTrayIcon::Context:
            emit clicked(Click::Context);
            break;
        case QSystemTrayIcon::DoubleClick:
        case QSystemTrayIcon::MiddleClick:
        case QSystemTrayIcon::Unknown:
            break;
        }
    });
}

bool ZEBSystemTrayStatusItem::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void ZEBSystemTrayStatusItem::show()
{
    m_icon.show();
}

void ZEBSystemTrayStatusItem::hide()
{
    m_icon.hide();
}

QRect ZEBSystemTrayStatusItem::geometry() const
{
    return m_icon.geometry();
}
