#pragma once

#include "platform/dispatch/ZEBDispatch.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QLabel;
class QVariantAnimation;

// One sidebar row: an icon and a title, the same look whether selected or
// not (the icon's outline or filled form tells). The icon can shake.
class ZEBMacSelectionTableCellView : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBMacSelectionTableCellView(QWidget *parent = nullptr);

    void prepareForReuse();
    void setIcon(const QIcon &icon);
    void setTitle(const QString &title);
    QString title() const;
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    // Rocks the icon to and fro: ±0.2122 rad, 0.07 s each way, three times.
    void shake();
    int shakeCount() const { return m_shakes; }
    QLabel *iconView() const { return m_iconView; }
    QLabel *titleField() const { return m_titleField; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_iconView;
    QLabel *m_titleField;
    bool m_selected = false;
    int m_shakes = 0;
};

// The sidebar: three fixed rows. It never takes the keyboard focus. A drag
// hovering over the Other Macs row opens it after a moment (spring loading).
class ZEBSelectionTableView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int rowCount = 3;
    static constexpr int rowHeight = 32;
    // How long a drag hovers over Other Macs before the row opens.
    static constexpr double springLoadingDelay = 0.6;

    explicit ZEBSelectionTableView(QWidget *parent = nullptr);

    int selectedRow() const { return m_selected; }
    // Selects without announcing (the owner announces when it wants to).
    void selectRow(int row);
    ZEBMacSelectionTableCellView *cellAtRow(int row) const;
    int rowAtPoint(const QPoint &point) const;

    // The owner's answers.
    std::function<bool(int row)> shouldSelectRow;
    std::function<Qt::DropAction(const QDropEvent *event, int rowUnderPointer)> validateDrop;
    std::function<bool(const QDropEvent *event, int targetRow)> acceptDrop;
    std::function<bool(const QDropEvent *event, int rowUnderPointer)> springLoads;

signals:
    void selectionDidChange();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void cancelSpringLoading();

    ZEBMacSelectionTableCellView *m_cells[rowCount];
    int m_selected = -1;
    ZEBDispatchToken m_springLoading;
};
