#pragma once

#include "platform/shortcuts/ZEBShortcutObject.h"

#include <QWidget>

class QLabel;

// A Shortcut in the picker: icon, name, and whether it takes input.
class ZEBShortcutsCell : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBShortcutsCell(QWidget *parent = nullptr);
    void prepareForReuse();
    void setupWithShortcut(const ZEBShortcutObjectPtr &shortcut);

    QLabel *textField() const { return m_textField; }
    QLabel *subtitleField() const { return m_subtitleField; }
    QLabel *imageView() const { return m_imageView; }
    QLabel *paperclipIV() const { return m_paperclipIV; }
    // Whether the image view shows the Shortcut's own icon (not the placeholder).
    bool showsIcon() const { return m_showsIcon; }

private:
    QLabel *m_imageView = nullptr;
    QLabel *m_textField = nullptr;
    QLabel *m_subtitleField = nullptr;
    QLabel *m_paperclipIV = nullptr;
    QString m_shownName;
    bool m_showsIcon = false;
};
