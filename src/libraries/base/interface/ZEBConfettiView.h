#pragma once

#include "libraries/base/interface/ZEBScenePerspective.h"

#include <QColor>
#include <QList>
#include <QQuaternion>
#include <QVariant>
#include <QVector3D>
#include <QVector4D>
#include <QWidget>

class ZEBClockTicker;

// A click-through overlay that throws flat tiles up and lets them fall. The
// motion is a small rigid-body model solved in closed form: each tile gets an
// impulse and a spin, gravity pulls at 9.8 units/s², and linear and angular
// damping of 0.1 per second slow it down. Tiles do not collide. The speed of
// the whole world can be changed (slow motion) and the model follows the
// dispatch clock.
class ZEBConfettiView : public QWidget
{
    Q_OBJECT
public:
    struct Tile {
        double width = 0;
        double height = 0;
        QVariant content; // a QColor, QImage or QPixmap; invalid: nothing drawn
        QVector3D position;
        QVector3D velocity;        // from the impulse: impulse / mass
        QVector3D angularVelocity; // body spin, radians per second
    };

    static constexpr double mass = 0.035;
    static constexpr double restitution = 0.2;
    static constexpr double gravity = -9.8;
    static constexpr double damping = 0.1;
    // The physics engine never turns a body more than a quarter turn per 1/60 s step.
    static constexpr double maximumAngularSpeed = 1.5707963267948966 * 60.0;

    // The platform's twelve default confetti colours.
    static QList<QVariant> defaultContents();

    explicit ZEBConfettiView(QWidget *parent = nullptr);

    // Adds a tile at `position` with an impulse and an impulse torque (axis
    // x, y, z and magnitude w).
    void addTile(double width, double height, const QVariant &content, const QVector3D &position,
                 const QVector3D &impulse, const QVector4D &torque);
    const QList<Tile> &tiles() const { return m_tiles; }

    // Starts the clock of the world.
    void play();
    void stop();
    bool isPlaying() const;

    // The world's speed: 1 normal, 0.125 slow motion.
    double speed() const { return m_speed; }
    void setSpeed(double speed);
    // Seconds of world time since play().
    double simulationTime() const;

    // Where a tile is and how it is turned at the current world time.
    QVector3D positionOf(int index) const;
    QQuaternion orientationOf(int index) const;

    const ZEBScenePerspective &perspective() const { return m_perspective; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ZEBClockTicker *m_ticker;
    QList<Tile> m_tiles;
    ZEBScenePerspective m_perspective;
    double m_speed = 1.0;
    // The world time reached when the speed last changed, and the wall time then.
    double m_simulationBase = 0;
    double m_wallBase = 0;
};
