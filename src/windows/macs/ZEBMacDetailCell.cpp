/*
 * Shows one registered device as a row and keeps it current. setupWithMac() binds the cell to a
 * device, connects to its change signals and sets the rename callback; those signals, and the
 * window when downloads change, lead to statusOrDownloadsOrDateChanged(), which reads everything
 * anew from the device and the cloud controller. Cells are recycled, so prepareForReuse() has to
 * undo a binding before the next one. The row view around the cell adds the frame of a drop
 * target.
 */
#include "windows/macs/ZEBMacDetailCell.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/rules/ZEBHostDeviceIcons.h"
#include "sync/ZEBCloudController.h"
#include "windows/addsheet/ZEBMacTableCellView.h"
#include "windows/macs/ZEBClickToEditTextField.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

namespace {

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

} // namespace

// The child widgets are made without a parent; adding them to the layouts below makes the cell
// their owner.
ZEBMacDetailCell::ZEBMacDetailCell(QWidget *parent)
    : QWidget(parent),
      m_macNameField(new ZEBClickToEditTextField),
      m_advancedButton(new QToolButton),
      m_statusImageView(new QLabel),
      m_iconView(new QLabel),
      m_downloadsField(new QLabel),
      m_dateField(new QLabel)
{
    setObjectName(QStringLiteral("macCell"));
    m_macNameField->setObjectName(QStringLiteral("macNameField"));
    m_iconView->setFixedSize(55, 55);
    m_iconView->setAlignment(Qt::AlignCenter);
    m_statusImageView->setFixedSize(12, 12);
    QFont nameFont = m_macNameField->font();
    nameFont.setBold(true);
    m_macNameField->setFont(nameFont);
    // Plain text keeps QLabel from reading markup in the strings filled in later.
    m_downloadsField->setTextFormat(Qt::PlainText);
    m_dateField->setTextFormat(Qt::PlainText);
    QPalette secondary = m_dateField->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_downloadsField->setPalette(secondary);
    m_dateField->setPalette(secondary);
    m_advancedButton->setAutoRaise(true);
    // A child widget has no window opacity of its own: the gear is dimmed
    // by painting it through an opacity effect.
    m_advancedButton->setGraphicsEffect(new QGraphicsOpacityEffect(m_advancedButton));
    m_advancedButton->setIcon(QIcon::fromTheme(QStringLiteral("emblem-system"),
                                               style()->standardIcon(QStyle::SP_FileDialogDetailedView)));

    auto *nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(m_statusImageView);
    nameRow->addWidget(m_macNameField, 1);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(2);
    // The icon and the gear span all three text rows; column 1 between them takes the spare width.
    layout->addWidget(m_iconView, 0, 0, 3, 1);
    layout->addLayout(nameRow, 0, 1);
    layout->addWidget(m_downloadsField, 1, 1);
    layout->addWidget(m_dateField, 2, 1);
    layout->addWidget(m_advancedButton, 0, 2, 3, 1, Qt::AlignVCenter);
    layout->setColumnStretch(1, 1);

    // The callback is looked up at the click, so it can be set or replaced after construction. A
    // cell without one ignores the click.
    connect(m_advancedButton, &QToolButton::clicked, this, [this] {
        if (advancedBlock)
            advancedBlock();
    });
    // Gives a new cell the same blank state as a recycled one. It comes last because it sets the
    // opacity of the effect installed above.
    prepareForReuse();
}

// QObject would cut these connections only in its own destructor, when the cell's members are
// already gone; cutting them here keeps a late signal from reaching the refill.
ZEBMacDetailCell::~ZEBMacDetailCell()
{
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
}

// Blanks the cell and releases its device. Afterwards a refill does nothing, because there is no
// represented device, and setupWithMac() accepts even the device shown before.
void ZEBMacDetailCell::prepareForReuse()
{
    m_iconView->clear();
    m_statusImageView->clear();
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    if (m_macNameField->isEditing())
        m_macNameField->cancelOperation();
    m_macNameField->commitBlock = nullptr;
    m_macNameField->clear();
    m_macNameField->isThisMacsName = false;
    m_downloadsField->clear();
    m_dateField->clear();
    m_representedMac.reset();
    // The cast relies on the constructor having installed an opacity effect on this button, and on
    // nothing replacing it.
    static_cast<QGraphicsOpacityEffect *>(m_advancedButton->graphicsEffect())->setOpacity(0.6);
    m_advancedButton->setToolTip(text("MacWindowDeleteMacTooltip"));
    advancedBlock = nullptr;
}

// Call prepareForReuse() before binding another device: this adds connections and does not cut
// those of an earlier one.
void ZEBMacDetailCell::setupWithMac(const std::shared_ptr<ZEBRegisteredDevice> &device)
{
    // The same device again is a no-op, without even a refill.
    if (!device || device == m_representedMac)
        return;
    m_representedMac = device;
    m_iconView->setPixmap(QPixmap::fromImage(ZEBHostCategory::deviceIconForType(quint64(device->type()), 55, false)));
    statusOrDownloadsOrDateChanged();
    ZEBRegisteredDevice *raw = device.get();
    const auto refill = [this] { statusOrDownloadsOrDateChanged(); };
    m_connections << connect(raw, &ZEBRegisteredDevice::statusChanged, this, refill);
    m_connections << connect(raw, &ZEBRegisteredDevice::nameChanged, this, refill);
    m_connections << connect(raw, &ZEBBaseSyncObject::modificationDateChanged, this, refill);
    // The rename callback can be copied out of the field, so it holds neither the device nor the
    // cell alive and does nothing once either is gone.
    std::weak_ptr<ZEBRegisteredDevice> weakDevice = device;
    QPointer<ZEBMacDetailCell> weakCell(this);
    m_macNameField->commitBlock = [weakDevice, weakCell] {
        const auto mac = weakDevice.lock();
        if (!mac || !weakCell)
            return;
        mac->updateName(weakCell->m_macNameField->text(), [](bool, const ZEBError &) {});
        // The row is refilled from the device, not from the typed text, so it shows the name the
        // device now reports.
        weakCell->statusOrDownloadsOrDateChanged();
    };
}

void ZEBMacDetailCell::statusOrDownloadsOrDateChanged()
{
    const std::shared_ptr<ZEBRegisteredDevice> &mac = m_representedMac;
    if (!mac)
        return;
    QString tooltipKey;
    const QPixmap light = ZEBDeviceStatusLight::imageForStatus(mac->status(), &tooltipKey);
    if (!light.isNull()) {
        m_statusImageView->setPixmap(light);
        m_statusImageView->setToolTip(ZEBLocalizedText::text(tooltipKey));
    }

    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    // The local device is recognised by pointer, not by record ID.
    const bool isThisMac = cloud && cloud->localDevice() == mac;
    size_t count = 0;
    if (cloud) {
        if (isThisMac) {
            count = cloud->downloadsOnThisMac().size();
        } else {
            const ZEBDownloadsByMac others = cloud->downloadsOnOtherMacs();
            const auto it = others.find(mac->recordID());
            // A device without an entry in the map has no downloads.
            count = it == others.end() ? 0 : it->second.size();
        }
    }
    // Macs show a count, with its own text for 0 and for 1. Other devices of type 400 and up show
    // the unavailable text; a lower type leaves the field as it was, blank after
    // prepareForReuse().
    if (mac->isMacDevice()) {
        if (count == 0)
            m_downloadsField->setText(text("StatusStringNoDownloads"));
        else
            m_downloadsField->setText(ZEBLocalizedText::format(
                count == 1 ? QStringLiteral("MacsWindowDownloadsCountSingular") : QStringLiteral("MacsWindowDownloadsCount"),
                {ZEBCorvaneCommons::stringFromCount(qint64(count))}));
    } else if (quint64(mac->type()) >= 400) {
        m_downloadsField->setText(text("MacsWindowDownloadsUnavailable"));
    }

    m_dateField->setText(ZEBLocalizedText::format(QStringLiteral("MacsWindowLastUsedDate"),
                                                  {ZEBCorvaneCommons::stringFromDate(mac->creationDate())}));

    // A name being typed is the user's; the row shows the device's once editing ends.
    if (m_macNameField->isEditing())
        return;
    if (isThisMac) {
        m_macNameField->setText(ZEBLocalizedText::format(QStringLiteral("MacsWindowThisMacName"),
                                                         {mac->name(), ZEBClickToEditTextField::appendixText()}));
        m_macNameField->isThisMacsName = true;
    } else {
        m_macNameField->setText(mac->name());
        m_macNameField->isThisMacsName = false;
    }
    // Setting the text leaves the cursor at its end; moving it to the front makes a long name show
    // its beginning.
    m_macNameField->setCursorPosition(0);
}

ZEBMacsRowView::ZEBMacsRowView(QWidget *parent)
    : QWidget(parent),
      m_cell(new ZEBMacDetailCell)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_cell);
}

void ZEBMacsRowView::setDropTarget(bool target)
{
    if (target == m_dropTarget)
        return;
    m_dropTarget = target;
    update();
}

void ZEBMacsRowView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_dropTarget)
        return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight), 5);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // The pen is 5 wide and centred on the line, so an inset of 2.5 puts the frame's outer edge on
    // the widget's edge; without it half of the frame would be clipped.
    painter.drawRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
}
