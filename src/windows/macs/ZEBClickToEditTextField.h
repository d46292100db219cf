#pragma once

#include <QLineEdit>

#include <functional>

// A device name that turns editable on a click and commits through a block
// when editing ends. Return or leaving the field commits; Escape, or the
// window losing key status, puts the previous text back.
class ZEBClickToEditTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit ZEBClickToEditTextField(QWidget *parent = nullptr);
    ~ZEBClickToEditTextField() override;

    // The field shows this Mac's name followed by its appendix.
    bool isThisMacsName = false;
    std::function<void()> commitBlock;
    // The text before editing; null while not editing.
    QString previousString() const { return m_previousString; }
    bool isEditing() const { return !isReadOnly(); }

    // Starts editing as a click does (when allowed); true when it started.
    bool startEditing();
    void doneRenaming();
    void cancelOperation();
    // Stops editing when the window is no longer active; else looks again in 0.125 s.
    void checkKey();

    static QString appendixText();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void resign();

    QString m_previousString;
    QMetaObject::Connection m_action;
    QObject *m_watchedWindow = nullptr;
};
