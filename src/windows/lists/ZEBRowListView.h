#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>

#include <functional>
#include <vector>

class QMimeData;
class QVariantAnimation;

// A list of fixed-height rows that makes widgets only for the rows in view and
// hands widgets that scrolled out back to a pool, per reuse identifier. The
// rows' widgets keep their own child widgets and connections, which a
// delegate painting every row could not, without a widget for each of ten
// thousand rows. Removals, insertions and moves come in batches; a row's
// widget moves with it, and rows that change place slide there.
class ZEBRowListView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    class DataSource
    {
    public:
        virtual ~DataSource() = default;
        virtual int numberOfRows() const = 0;
        virtual int heightOfRow(int row) const = 0;
        // A widget for the row: dequeued from the pool or made, then set up.
        virtual QWidget *viewForRow(ZEBRowListView *list, int row) = 0;
        virtual bool isGroupRow(int row) const { Q_UNUSED(row) return false; }
    };

    explicit ZEBRowListView(QWidget *parent = nullptr);
    ~ZEBRowListView() override;

    void setDataSource(DataSource *dataSource) { m_dataSource = dataSource; }

    // A pooled widget made for the identifier, or nullptr; the caller sets it up.
    QWidget *dequeueReusableView(const QString &identifier);
    static void setReuseIdentifier(QWidget *view, const QString &identifier);
    static QString reuseIdentifier(const QWidget *view);

    // Drops every row widget into the pool and realises the visible ones anew.
    void reloadData();

    // Batch updates: indexes as a table takes them (removals against the old
    // rows, insertions against the new, moves against the rows as they are).
    void beginUpdates();
    void removeRows(const std::vector<int> &rows);
    void insertRows(const std::vector<int> &rows);
    void moveRow(int from, int to);
    void endUpdates();

    int numberOfRows() const { return int(m_rowWidgets.size()); }
    // The row's widget when it exists; with `make`, one is made for it.
    QWidget *viewAtRow(int row, bool make = false);
    // The row of a widget shown in the list, or -1.
    int rowForView(const QWidget *view) const;
    int rowAtPoint(const QPoint &viewportPoint) const;
    QRect rectOfRow(int row) const; // in viewport coordinates
    void scrollRowToVisible(int row);

    // The row last clicked or right-clicked, -1 for none.
    int clickedRow() const { return m_clickedRow; }

    // Drags out of the list: the rows' MIME data, or nullptr to refuse.
    std::function<QMimeData *(int row)> dragDataForRow;
    // Drops: the action offered while the drag moves (Qt::IgnoreAction refuses)
    // and whether the drop was taken; the row is the one under the pointer.
    std::function<Qt::DropAction(const QDropEvent *event, int row)> validateDrop;
    std::function<bool(const QDropEvent *event, int row)> acceptDrop;
    // Whether some row, or the space around them, may take the drag, as it
    // enters the list; unset, the list answers every place alike and its
    // answer where the drag enters stands for all of them.
    std::function<bool(const QDropEvent *event)> mayTakeDrag;
    // Whether a drag that started in the list is still running; its end is
    // announced by dragEnded().
    bool isDragging() const { return m_dragging; }
    // Whether rows slide into place (off while the window is hidden).
    void setAnimatesRows(bool animates) { m_animatesRows = animates; }

    // Widgets in the pool (tests and benchmarks).
    int pooledViewCount() const;
    int realisedViewCount() const;

signals:
    void rowDoubleClicked(int row);
    // A right-click, or a Control-click on the platform's Meta key.
    void contextMenuRequested(int row, const QPoint &globalPos, bool fromControlClick);
    void scrolled();
    // A drag out of the list returned, dropped or not.
    void dragEnded();

protected:
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void recomputeOffsets();
    void layoutRows(bool animate);
    void recycle(QWidget *view);
    void hidePooledViews();
    void updateScrollBars();
    void handleDragMove(QDragMoveEvent *event);
    void watch(QWidget *view);

    DataSource *m_dataSource = nullptr;
    std::vector<QWidget *> m_rowWidgets;   // per row; nullptr when not realised
    std::vector<int> m_offsets;            // y of each row, one extra for the end
    QHash<QString, std::vector<QWidget *>> m_pool;
    QHash<QWidget *, QPointer<QVariantAnimation>> m_slides;
    // Rows outside this range have no widget, so that a scroll step looks
    // at the rows it leaves, not at every row; unknown after rows change places.
    int m_realisedFirst = 0;
    int m_realisedLast = -1;
    bool m_realisedRangeKnown = false;
    int m_updateDepth = 0;
    bool m_pendingAnimation = false;
    bool m_animatesRows = true;
    int m_clickedRow = -1;
    QPoint m_pressPos;
    int m_pressRow = -1;
    bool m_dragging = false;
};
