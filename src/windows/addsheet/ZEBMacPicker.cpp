/*
 * Offers a list of Macs to tick and reports which are ticked. The ticks live in the shared device
 * objects, not in the picker or its rows, so selectedMacs and the calls built on it read them back
 * from there. setMacs replaces the list, settles the ticks and reloads the rows, which the list
 * view requests through viewForRow. A toggled row comes back through rowToggled, and both paths
 * end in selectionChanged.
 */
#include "windows/addsheet/ZEBMacPicker.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "windows/addsheet/ZEBMacTableCellView.h"

#include <QLabel>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
const QString kMacCell = QStringLiteral("macCell");
}

ZEBMacPicker::ZEBMacPicker(QWidget *parent)
    : QWidget(parent),
      m_tableView(new ZEBRowListView),
      m_noMacsBox(new QLabel(ZEBLocalizedText::text(QStringLiteral("UnassignedView-NoMacsAvailable")))),
      m_stack(new QStackedWidget)
{
    m_tableView->setDataSource(this);
    m_tableView->setAnimatesRows(false);
    m_noMacsBox->setAlignment(Qt::AlignCenter);
    m_noMacsBox->setWordWrap(true);
    m_noMacsBox->setFrameShape(QFrame::StyledPanel);
    m_stack->addWidget(m_tableView);
    m_stack->addWidget(m_noMacsBox);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_stack->setCurrentWidget(m_noMacsBox);
    m_tableView->setEnabled(false);
}

ZEBMacPicker::~ZEBMacPicker()
{
    // The list view is a child widget, deleted only by the QWidget base destructor; by then this
    // data source is gone, so it is detached first.
    m_tableView->setDataSource(nullptr);
}

std::vector<std::shared_ptr<ZEBRegisteredDevice>>
ZEBMacPicker::macsToOffer(const std::shared_ptr<ZEBRegisteredDevice> &localDevice,
                          const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &registeredDevices)
{
    std::vector<std::shared_ptr<ZEBRegisteredDevice>> macs;
    // The local device comes first and skips the isMacDevice check; the pointer comparison below
    // keeps it from appearing twice.
    if (localDevice)
        macs.push_back(localDevice);
    for (const auto &device : registeredDevices) {
        if (device && device->isMacDevice() && device != localDevice)
            macs.push_back(device);
    }
    return macs;
}

void ZEBMacPicker::setMacs(const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs, const QStringList &storedIDs,
                           bool keepShownTicks)
{
    // A background resync must not wipe ticks the user has not saved yet;
    // stored choices apply to devices that appear for the first time.
    QSet<const ZEBRegisteredDevice *> shown;
    // Must run before m_availableMacs is replaced. Devices are matched by object, so a new object
    // with a known record ID counts as new and takes its stored choice.
    if (keepShownTicks) {
        for (const auto &device : m_availableMacs)
            shown.insert(device.get());
    }
    const QSet<QString> stored(storedIDs.cbegin(), storedIDs.cend());
    m_availableMacs = macs;
    for (const auto &device : m_availableMacs) {
        if (shown.contains(device.get()))
            continue;
        device->setSelectedInUI(false);
        // With stored IDs A and B, new devices A and C start ticked and unticked; one without a
        // record ID starts unticked.
        device->setSelectedInUI(!device->recordID().isEmpty() && stored.contains(device->recordID()));
    }
    m_tableView->reloadData();
    const bool empty = m_availableMacs.empty();
    m_stack->setCurrentWidget(empty ? static_cast<QWidget *>(m_noMacsBox) : m_tableView);
    m_tableView->setEnabled(!empty);
    emit selectionChanged();
}

std::vector<std::shared_ptr<ZEBRegisteredDevice>> ZEBMacPicker::selectedMacs() const
{
    std::vector<std::shared_ptr<ZEBRegisteredDevice>> selected;
    for (const auto &device : m_availableMacs) {
        if (device->selectedInUI())
            selected.push_back(device);
    }
    return selected;
}

QStringList ZEBMacPicker::selectedRecordIDs() const
{
    QStringList ids;
    // A ticked Mac without a record ID adds an empty string, which setMacs never matches.
    for (const auto &device : selectedMacs())
        ids << device->recordID();
    return ids;
}

bool ZEBMacPicker::anySelected() const
{
    return !selectedMacs().empty();
}

void ZEBMacPicker::rowToggled(bool selected)
{
    if (beforeToggle)
        beforeToggle();
    // With Option alone held, one toggle sets every listed Mac to the same state.
    if (ZEBCorvaneCommons::onlyOptionPressed()) {
        for (const auto &device : m_availableMacs)
            device->setSelectedInUI(selected);
    }
    emit selectionChanged();
}

int ZEBMacPicker::numberOfRows() const
{
    return int(m_availableMacs.size());
}

int ZEBMacPicker::heightOfRow(int row) const
{
    Q_UNUSED(row)
    return 40;
}

QWidget *ZEBMacPicker::viewForRow(ZEBRowListView *list, int row)
{
    auto *cell = qobject_cast<ZEBMacTableCellView *>(list->dequeueReusableView(kMacCell));
    if (!cell) {
        cell = new ZEBMacTableCellView;
        ZEBRowListView::setReuseIdentifier(cell, kMacCell);
    }
    cell->prepareForReuse();
    cell->setupWithMac(m_availableMacs[size_t(row)]);
    // Set on each request, since a reused cell may have served another row.
    cell->toggleSelectionBlock = [this](bool selected) { rowToggled(selected); };
    return cell;
}
