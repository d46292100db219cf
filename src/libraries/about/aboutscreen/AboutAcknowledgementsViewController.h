#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTextBrowser>

// The host app's acknowledgements (Acknowledgements.rtf of the main bundle),
// restyled for the current appearance and the system font.
class AboutAcknowledgementsViewController : public QDialog
{
    Q_OBJECT
public:
    explicit AboutAcknowledgementsViewController(QWidget *parent = nullptr);
    ~AboutAcknowledgementsViewController() override;

    QLabel *headerField() const { return m_headerField; }
    QTextBrowser *textView() const { return m_textView; }
    // 1 dark knobs (light appearance), 2 light knobs (dark appearance).
    int scrollerKnobStyle() const { return m_knobStyle; }

    void viewDidLoad();
    void done();

    // The main bundle's acknowledgements document; empty when there is none.
    static QString documentPath();

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    QPointer<QLabel> m_headerField;
    QPointer<QTextBrowser> m_textView;
    int m_knobStyle = 0;
};
