#pragma once

#include "libraries/base/interface/ZEBScenePerspective.h"

#include <QColor>
#include <QList>
#include <QVector3D>
#include <QWidget>

class ZEBClockTicker;

// A click-through overlay with four particle emitters at (±1, ±1, 0), aimed
// inwards, that share one particle system: small yellow particles, blended
// additively, born at `birthRate` per second and emitter.
class ZEBSparkleView : public QWidget
{
    Q_OBJECT
public:
    struct Particle {
        QVector3D origin;
        QVector3D velocity;
        double bornAt = 0;
        double lifeSpan = 0;
        double size = 0;
        QColor color;
    };

    struct Emitter {
        QVector3D position;
        QVector3D eulerAngles; // radians, applied x, then y, then z
        QVector3D direction() const;
    };

    explicit ZEBSparkleView(double birthRate, QWidget *parent = nullptr);

    double birthRate() const { return m_birthRate; }
    void setBirthRate(double birthRate);
    const QList<Emitter> &emitters() const { return m_emitters; }
    // The particles alive now.
    QList<Particle> liveParticles() const;

    void play();
    void stop();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void tick(double elapsed);
    void emitFrom(const Emitter &emitter, double at);

    ZEBClockTicker *m_ticker;
    QList<Emitter> m_emitters;
    QList<Particle> m_particles;
    ZEBScenePerspective m_perspective{3.0, 60.0};
    double m_birthRate;
    double m_lastTick = 0;
    double m_pendingBirths = 0;
};
