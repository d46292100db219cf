#pragma once

#include "windows/lists/ZEBRowListView.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QStackedWidget;
class ZEBRegisteredDevice;

// The list of Macs a link can be sent to, with its preselection and its
// Option-click rule; the add-download sheet and the share tool both show it.
// The choice lives in each device's selectedInUI flag, not here.
class ZEBMacPicker : public QWidget, private ZEBRowListView::DataSource
{
    Q_OBJECT
public:
    explicit ZEBMacPicker(QWidget *parent = nullptr);
    ~ZEBMacPicker() override;

    // This Mac first (when known), then the other devices that are Macs.
    static std::vector<std::shared_ptr<ZEBRegisteredDevice>>
    macsToOffer(const std::shared_ptr<ZEBRegisteredDevice> &localDevice,
                const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &registeredDevices);

    // Shows these Macs. A device shown before keeps its tick; the stored record
    // names tick the others (all of them when `keepShownTicks` is false).
    void setMacs(const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs, const QStringList &storedIDs,
                 bool keepShownTicks);
    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &availableMacs() const { return m_availableMacs; }

    std::vector<std::shared_ptr<ZEBRegisteredDevice>> selectedMacs() const;
    QStringList selectedRecordIDs() const;
    bool anySelected() const;

    // A row's toggle: first `beforeToggle` (the sheet stores its defaults
    // there), then with Option alone held every listed Mac takes the state.
    void rowToggled(bool selected);
    std::function<void()> beforeToggle;

    ZEBRowListView *tableView() const { return m_tableView; }
    QLabel *noMacsBox() const { return m_noMacsBox; }

signals:
    void selectionChanged();

private:
    int numberOfRows() const override;
    int heightOfRow(int row) const override;
    QWidget *viewForRow(ZEBRowListView *list, int row) override;

    std::vector<std::shared_ptr<ZEBRegisteredDevice>> m_availableMacs;
    ZEBRowListView *m_tableView;
    QLabel *m_noMacsBox;
    QStackedWidget *m_stack;
};
