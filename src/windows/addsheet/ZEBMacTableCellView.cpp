/*
 * Shows one device as a row and carries its checkbox state to and from the device. setupWithMac
 * binds the cell: it first lets go of the former device through prepareForReuse, then connects to
 * the new one's signals and fills in what those signals would only report later. A user's click
 * travels through toggleSelected into the device's flag and then to toggleSelectionBlock, while
 * changes made elsewhere come back through the signal connections. The cell shares ownership of
 * its device for as long as it is bound.
 */
#include "windows/addsheet/ZEBMacTableCellView.h"

#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/rules/ZEBHostDeviceIcons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>

QPixmap ZEBDeviceStatusLight::imageForStatus(ZEBDeviceStatus status, QString *tooltipKey)
{
    QColor colour;
    QString key;
    switch (int(status)) {
    case 1:
        colour = QColor(0x30, 0xc0, 0x48);
        key = QStringLiteral("MacStatusAvailableTooltip");
        break;
    case 2:
        colour = QColor(0xf0, 0xb0, 0x20);
        key = QStringLiteral("MacStatusUnknownTooltip");
        break;
    case 3:
        colour = QColor(0xe0, 0x40, 0x30);
        key = QStringLiteral("MacStatusUnavailableTooltip");
        break;
    case 4:
        // No colour is set here; the invalid QColor is what picks the ring further down.
        key = QStringLiteral("MacStatusNoStatusTooltip");
        break;
    default:
        // Leaves before tooltipKey is written, so the caller's string keeps its value.
        return QPixmap();
    }
    if (tooltipKey)
        *tooltipKey = key;
    QPixmap light(12, 12);
    light.fill(Qt::transparent);
    QPainter painter(&light);
    painter.setRenderHint(QPainter::Antialiasing);
    if (colour.isValid()) {
        painter.setPen(colour.darker(130));
        painter.setBrush(colour);
    } else {
        // No status: an empty ring.
        painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 1.2));
        painter.setBrush(Qt::NoBrush);
    }
    // The circle runs from 1.5 to 10.5 in a 12-pixel image, which leaves 1.5 pixels on each side
    // for the pen and its smoothing.
    painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    return light;
}

ZEBMacTableCellView::ZEBMacTableCellView(QWidget *parent)
    : QWidget(parent),
      m_macIconView(new QLabel),
      m_statusIconView(new QLabel),
      m_macNameField(new QLabel),
      m_selectionButton(new QCheckBox)
{
    setObjectName(QStringLiteral("macCell"));
    m_selectionButton->setObjectName(QStringLiteral("macSelectionButton"));
    m_macIconView->setFixedSize(32, 32);
    m_macIconView->setScaledContents(false);
    m_macIconView->setAlignment(Qt::AlignCenter);
    m_statusIconView->setFixedSize(12, 12);
    m_macNameField->setTextFormat(Qt::PlainText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->addWidget(m_selectionButton);
    layout->addWidget(m_macIconView);
    layout->addWidget(m_statusIconView);
    layout->addWidget(m_macNameField, 1);
    // clicked comes from the user's action and not from setChecked, so filling in the box from the
    // device never runs toggleSelected.
    connect(m_selectionButton, &QCheckBox::clicked, this, [this] { toggleSelected(); });
}

ZEBMacTableCellView::~ZEBMacTableCellView()
{
    prepareForReuse();
}

void ZEBMacTableCellView::prepareForReuse()
{
    // Without this a reused cell would go on following its former device, whose changes would
    // overwrite the name, light and tick of the new one.
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_macIconView->clear();
    m_representedMac.reset();
    // Only the box is cleared; the device has been let go by now and keeps its own flag.
    const QSignalBlocker blocker(m_selectionButton);
    m_selectionButton->setChecked(false);
}

void ZEBMacTableCellView::setupWithMac(const std::shared_ptr<ZEBRegisteredDevice> &device)
{
    // For the same device the existing connections already keep the cell current, and a null
    // device leaves the cell as it is.
    if (!device || device == m_representedMac)
        return;
    prepareForReuse();
    m_representedMac = device;
    const QImage icon = ZEBHostCategory::deviceIconForType(quint64(device->type()), 32, false);
    m_macIconView->setPixmap(QPixmap::fromImage(icon));
    {
        const QSignalBlocker blocker(m_selectionButton);
        m_selectionButton->setChecked(device->selectedInUI());
    }
    ZEBRegisteredDevice *raw = device.get();
    // Catches changes from other places, for instance another cell that shows the same device.
    m_connections << connect(raw, &ZEBRegisteredDevice::selectedInUIChanged, this, [this](bool selected) {
        const QSignalBlocker blocker(m_selectionButton);
        m_selectionButton->setChecked(selected);
    });
    m_connections << connect(raw, &ZEBRegisteredDevice::statusChanged, this, [this] { statusChanged(); });
    m_connections << connect(raw, &ZEBRegisteredDevice::nameChanged, this, [this] { nameChanged(); });
    statusChanged();
    nameChanged();
}

void ZEBMacTableCellView::toggleSelected()
{
    if (!m_representedMac)
        return;
    m_representedMac->setSelectedInUI(m_selectionButton->isChecked());
    // The device is written first and then read back, so the block is told the state the device
    // really holds.
    if (toggleSelectionBlock)
        toggleSelectionBlock(m_representedMac->selectedInUI());
}

void ZEBMacTableCellView::statusChanged()
{
    if (!m_representedMac)
        return;
    QString key;
    const QPixmap light = ZEBDeviceStatusLight::imageForStatus(m_representedMac->status(), &key);
    if (light.isNull())
        return;
    m_statusIconView->setPixmap(light);
    m_statusIconView->setToolTip(ZEBLocalizedText::text(key));
}

void ZEBMacTableCellView::nameChanged()
{
    if (!m_representedMac)
        return;
    QString name = m_representedMac->name();
    if (m_representedMac->isLocalDevice())
        name += ZEBLocalizedText::text(QStringLiteral("MacsWindowThisMacNameThisMacAppendix"));
    m_macNameField->setText(name);
}
