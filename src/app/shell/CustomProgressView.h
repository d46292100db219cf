#pragma once

#include <QWidget>

class QProgressBar;

// A translucent cover with a busy indicator in its middle.
class CustomProgressView : public QWidget
{
    Q_OBJECT
public:
    explicit CustomProgressView(QWidget *parent = nullptr);
    QProgressBar *progressIndicator() const { return m_indicator; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QProgressBar *m_indicator;
};
