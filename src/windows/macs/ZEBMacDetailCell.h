#pragma once

#include <QMetaObject>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class ZEBClickToEditTextField;
class ZEBRegisteredDevice;

// One device in the Macs window: icon, status light, name (click to rename),
// its number of downloads, its registration date and a gear button.
class ZEBMacDetailCell : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBMacDetailCell(QWidget *parent = nullptr);
    ~ZEBMacDetailCell() override;

    ZEBClickToEditTextField *macNameField() const { return m_macNameField; }
    QToolButton *advancedButton() const { return m_advancedButton; }
    QLabel *statusImageView() const { return m_statusImageView; }
    QLabel *iconView() const { return m_iconView; }
    QLabel *downloadsField() const { return m_downloadsField; }
    QLabel *dateField() const { return m_dateField; }
    std::shared_ptr<ZEBRegisteredDevice> representedMac() const { return m_representedMac; }

    // Run by the gear button (the window opens the row's menu).
    std::function<void()> advancedBlock;

    void prepareForReuse();
    void setupWithMac(const std::shared_ptr<ZEBRegisteredDevice> &device);
    // Refills light, count, date and name from the device and the cloud lists.
    void statusOrDownloadsOrDateChanged();

private:
    ZEBClickToEditTextField *m_macNameField;
    QToolButton *m_advancedButton;
    QLabel *m_statusImageView;
    QLabel *m_iconView;
    QLabel *m_downloadsField;
    QLabel *m_dateField;
    std::shared_ptr<ZEBRegisteredDevice> m_representedMac;
    QList<QMetaObject::Connection> m_connections;
};

// The row around a device cell; it draws a 5-pt frame while it is a drop target.
class ZEBMacsRowView : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBMacsRowView(QWidget *parent = nullptr);
    ZEBMacDetailCell *cell() const { return m_cell; }
    bool isDropTarget() const { return m_dropTarget; }
    void setDropTarget(bool target);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ZEBMacDetailCell *m_cell;
    bool m_dropTarget = false;
};
