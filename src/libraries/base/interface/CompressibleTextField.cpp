/*
 * Keeps a label showing a wording that suits its width. Both setters store texts with their sizes
 * and end in chooseCandidate(), which resizeEvent() runs again. A resize therefore only compares
 * stored sizes and measures nothing.
 */
#include "libraries/base/interface/CompressibleTextField.h"

#include <QFontMetricsF>

CompressibleTextField::CompressibleTextField(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void CompressibleTextField::setCandidates(const QStringList &candidates)
{
    m_candidates = candidates;
    m_fittingCandidates.clear();
    const QFontMetricsF metrics(font());
    for (const QString &candidate : candidates) {
        m_fittingCandidates.append({candidate, metrics.size(Qt::TextSingleLine, candidate)});
        // Choosing after each append ends in the same text as choosing once at the end, because
        // the first fit wins.
        chooseCandidate();
    }
}

void CompressibleTextField::setFittingCandidates(const QList<FittingCandidate> &candidates)
{
    m_fittingCandidates = candidates;
    chooseCandidate();
}

void CompressibleTextField::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    chooseCandidate();
}

void CompressibleTextField::chooseCandidate()
{
    for (const FittingCandidate &candidate : std::as_const(m_fittingCandidates)) {
        // A text measured at 96.5 needs 100.5, so a width of 100 rejects it and 101 takes it.
        if (width() >= candidate.size.width() + 4) {
            if (text() != candidate.string)
                setText(candidate.string);
            return;
        }
    }
}
