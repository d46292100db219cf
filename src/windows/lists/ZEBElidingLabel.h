#pragma once

#include <QLabel>
#include <QStaticText>

// A one-line plain-text label that ends in "…" when its text does not fit,
// and keeps the shaped text between paints. Rows are painted on every
// scroll step, and laying the same text out again each time was most of
// what a row cost to draw.
class ZEBElidingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ZEBElidingLabel(QWidget *parent = nullptr);

    // The text as drawn: the whole text, or its elided start.
    QString shownText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void prepare();

    QStaticText m_shown;
    QString m_preparedFor;
    int m_preparedWidth = -1;
    bool m_fontChanged = true;
};
