#pragma once

#include "model/ZEBDeviceStatus.h"

#include <QMetaObject>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class ZEBRegisteredDevice;

// The status light of a device and the key of its tooltip; a status outside
// the four known ones gives a null image (the caller keeps what it shows).
struct ZEBDeviceStatusLight {
    static QPixmap imageForStatus(ZEBDeviceStatus status, QString *tooltipKey = nullptr);
};

// One Mac as a choosable target: icon, status light, name and a checkbox that
// stays in step with the device's selectedInUI flag both ways, so that every
// picker showing the device agrees.
class ZEBMacTableCellView : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBMacTableCellView(QWidget *parent = nullptr);
    ~ZEBMacTableCellView() override;

    QLabel *macIconView() const { return m_macIconView; }
    QLabel *statusIconView() const { return m_statusIconView; }
    QLabel *macNameField() const { return m_macNameField; }
    QCheckBox *selectionButton() const { return m_selectionButton; }
    std::shared_ptr<ZEBRegisteredDevice> representedMac() const { return m_representedMac; }

    // Told the new flag after the user toggled the checkbox.
    std::function<void(bool selected)> toggleSelectionBlock;

    // Drops every tie to the previous device.
    void prepareForReuse();
    void setupWithMac(const std::shared_ptr<ZEBRegisteredDevice> &device);
    void toggleSelected();

private:
    void statusChanged();
    void nameChanged();

    QLabel *m_macIconView;
    QLabel *m_statusIconView;
    QLabel *m_macNameField;
    QCheckBox *m_selectionButton;
    std::shared_ptr<ZEBRegisteredDevice> m_representedMac;
    QList<QMetaObject::Connection> m_connections;
};
