#pragma once

#include <QLabel>
#include <QSizeF>
#include <QStringList>

// A candidate text with the size it was measured at.
struct ZEBFittingCandidate {
    QString string;
    QSizeF size;
    bool operator==(const ZEBFittingCandidate &) const = default;
};

// A text field given several versions of its text, most preferred first; it
// shows the first version that fits its width (measured width + 4 ≤ width)
// and chooses again whenever it is resized. When none fits the text stays.
class CompressibleTextField : public QLabel
{
    Q_OBJECT
public:
    using FittingCandidate = ZEBFittingCandidate;

    explicit CompressibleTextField(QWidget *parent = nullptr);

    const QStringList &candidates() const { return m_candidates; }
    // Measures the candidates with the field's font as it is now; a later font
    // change does not measure them again.
    void setCandidates(const QStringList &candidates);
    const QList<FittingCandidate> &fittingCandidates() const { return m_fittingCandidates; }
    void setFittingCandidates(const QList<FittingCandidate> &candidates);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void chooseCandidate();

    QStringList m_candidates;
    QList<FittingCandidate> m_fittingCandidates;
};
