#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

#include <functional>
#include <optional>

// Drives a number from a start to an end value over a time span with Qt's
// frame-based animation and hands each value, with the linear progress of
// time, to a block. The curve is kept for the caller; the values themselves
// follow time linearly.
class DoubleValueAnimation : public QVariantAnimation
{
    Q_OBJECT
public:
    using UpdateBlock = std::function<void(double value, double progress)>;

    DoubleValueAnimation(double from, double to, double duration, const QEasingCurve &animationCurve,
                         UpdateBlock updaterBlock, QObject *parent = nullptr);
    // Without values or block: the animation runs but reports nothing.
    DoubleValueAnimation(double duration, const QEasingCurve &animationCurve, QObject *parent = nullptr);
    ~DoubleValueAnimation() override;

    const UpdateBlock &animationUpdateBlock() const { return m_block; }
    void setAnimationUpdateBlock(UpdateBlock block) { m_block = std::move(block); }
    std::optional<double> fromValue() const { return m_from; }
    void setFromValue(std::optional<double> value) { m_from = value; }
    std::optional<double> toValue() const { return m_to; }
    void setToValue(std::optional<double> value) { m_to = value; }
    const QEasingCurve &animationCurve() const { return m_curve; }

    // Linear progress of time, 0...1; setting it reports like a frame does.
    double currentProgress() const;
    void setCurrentProgress(double progress);

protected:
    void updateCurrentTime(int currentTime) override;

private:
    void report();

    UpdateBlock m_block;
    std::optional<double> m_from;
    std::optional<double> m_to;
    QEasingCurve m_curve;
};
