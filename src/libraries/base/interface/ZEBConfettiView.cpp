/*
 * Simulates and paints falling confetti without stepping: a tile keeps only its starting position,
 * velocity and spin, and its place at any moment is computed from the world time. addTile() turns
 * impulses into those starting values, the ticker only asks for repaints, and paintEvent()
 * evaluates each tile with content, projects it and paints from back to front. World time is the
 * ticker's elapsed time scaled by the speed. Tiles share that one clock, so their motion counts
 * from play() and not from the moment they were added.
 */
#include "libraries/base/interface/ZEBConfettiView.h"

#include "libraries/base/interface/ZEBClockTicker.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QVector4D>

#include <algorithm>
#include <cmath>

namespace {

// e^(−λt) = (1 − damping)^t
const double dampingRate = -std::log(1.0 - ZEBConfettiView::damping);

} // namespace

QList<QVariant> ZEBConfettiView::defaultContents()
{
    // Red, green, blue, yellow, orange, purple, magenta, mint, gray, pink, teal, brown.
    return {QColor(255, 59, 48),  QColor(52, 199, 89),  QColor(0, 122, 255),   QColor(255, 204, 0),
            QColor(255, 149, 0),  QColor(175, 82, 222), QColor(255, 0, 255),   QColor(0, 199, 190),
            QColor(142, 142, 147), QColor(255, 45, 85), QColor(48, 176, 199), QColor(162, 132, 94)};
}

// The ticker is a child of the view, so it is destroyed with it. Its elapsed argument is ignored
// because painting reads simulationTime() instead.
ZEBConfettiView::ZEBConfettiView(QWidget *parent)
    : QWidget(parent), m_ticker(new ZEBClockTicker([this](double) { update(); }, this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void ZEBConfettiView::addTile(double width, double height, const QVariant &content, const QVector3D &position,
                              const QVector3D &impulse, const QVector4D &torque)
{
    Tile tile;
    tile.width = width;
    tile.height = height;
    tile.content = content;
    tile.position = position;
    tile.velocity = impulse / float(mass);
    // A thin box: its moments of inertia about its own axes.
    constexpr double depth = 0.001;
    // The small depth keeps the first two moments above zero even for a tile with no height or
    // width, as they are divided by below.
    const double inertia[3] = {mass * (height * height + depth * depth) / 12.0,
                               mass * (width * width + depth * depth) / 12.0,
                               mass * (width * width + height * height) / 12.0};
    const QVector3D axis = QVector3D(torque.x(), torque.y(), torque.z());
    if (axis.lengthSquared() > 0) {
        // Only the direction of x, y, z counts; the strength comes from w alone. A zero axis
        // leaves the tile without spin.
        const QVector3D angularImpulse = axis.normalized() * torque.w();
        QVector3D spin(float(angularImpulse.x() / inertia[0]), float(angularImpulse.y() / inertia[1]),
                       float(angularImpulse.z() / inertia[2]));
        // Scales the whole vector down to about 94.2 rad/s, which keeps the spin axis.
        if (spin.length() > maximumAngularSpeed)
            spin = spin.normalized() * float(maximumAngularSpeed);
        tile.angularVelocity = spin;
    }
    m_tiles.append(tile);
    update();
}

void ZEBConfettiView::play()
{
    m_simulationBase = 0;
    m_wallBase = 0;
    m_ticker->start();
}

void ZEBConfettiView::stop()
{
    m_ticker->stop();
}

bool ZEBConfettiView::isPlaying() const
{
    return m_ticker->isRunning();
}

double ZEBConfettiView::simulationTime() const
{
    return m_simulationBase + (m_ticker->elapsed() - m_wallBase) * m_speed;
}

void ZEBConfettiView::setSpeed(double speed)
{
    // Must come first, as it still needs the old speed and wall base; this way the world time does
    // not jump. Changing from 1 to 0.125 at 2 s sets both bases to 2, so at 10 s the world time is
    // 2 + 8 × 0.125 = 3.
    m_simulationBase = simulationTime();
    m_wallBase = m_ticker->elapsed();
    m_speed = speed;
}

QVector3D ZEBConfettiView::positionOf(int index) const
{
    const Tile &tile = m_tiles.at(index);
    const double t = simulationTime();
    const double decay = std::exp(-dampingRate * t);
    // dv/dt = g − λv along y, −λv along x and z.
    auto along = [&](double x0, double v0, double g) {
        // The speed at which gravity and damping balance, about -93 units/s along y. With g = 0 it
        // vanishes and the tile glides to rest at x0 + v0 / λ.
        const double terminal = g / dampingRate;
        return x0 + terminal * t + (v0 - terminal) * (1.0 - decay) / dampingRate;
    };
    return QVector3D(float(along(tile.position.x(), tile.velocity.x(), 0)),
                     float(along(tile.position.y(), tile.velocity.y(), gravity)),
                     float(along(tile.position.z(), tile.velocity.z(), 0)));
}

QQuaternion ZEBConfettiView::orientationOf(int index) const
{
    const Tile &tile = m_tiles.at(index);
    const double speed = tile.angularVelocity.length();
    if (speed <= 0)
        return QQuaternion();
    const double t = simulationTime();
    // The integral of the decaying spin, so the total turn levels off at speed / dampingRate. The
    // axis stays fixed throughout.
    const double angle = speed * (1.0 - std::exp(-dampingRate * t)) / dampingRate;
    return QQuaternion::fromAxisAndAngle(tile.angularVelocity.normalized(), float(angle * 180.0 / M_PI));
}

void ZEBConfettiView::paintEvent(QPaintEvent *)
{
    struct Drawn {
        double depth;
        QPolygonF quad;
        const QVariant *content;
    };
    const QSizeF viewport = size();
    QList<Drawn> drawn;
    drawn.reserve(m_tiles.size());
    for (int i = 0; i < m_tiles.size(); ++i) {
        const Tile &tile = m_tiles.at(i);
        if (!tile.content.isValid())
            continue;
        const QVector3D centre = positionOf(i);
        const QQuaternion turn = orientationOf(i);
        const float hw = float(tile.width / 2);
        const float hh = float(tile.height / 2);
        QPolygonF quad;
        bool visible = true;
        // The corner order, from top left round to bottom left, matches the points of a QPolygonF
        // made from a rectangle, so images are mapped the right way round.
        for (const QVector3D &corner : {QVector3D(-hw, hh, 0), QVector3D(hw, hh, 0), QVector3D(hw, -hh, 0),
                                        QVector3D(-hw, -hh, 0)}) {
            const auto point = m_perspective.project(centre + turn.rotatedVector(corner), viewport);
            // One corner that cannot be projected drops the whole tile for this frame.
            if (!point) {
                visible = false;
                break;
            }
            quad << *point;
        }
        if (visible && quad.boundingRect().intersects(QRectF(QPointF(0, 0), viewport)))
            drawn.append({centre.z(), quad, &tile.content});
    }
    // Smaller z is painted first, so tiles with larger z cover the others. The stable sort keeps
    // tiles of equal depth in the order they were added, which avoids flicker between frames.
    std::stable_sort(drawn.begin(), drawn.end(), [](const Drawn &a, const Drawn &b) { return a.depth < b.depth; });

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const Drawn &d : drawn) {
        if (d.content->canConvert<QColor>() && d.content->typeId() == QMetaType::QColor) {
            painter.setBrush(d.content->value<QColor>());
            painter.drawPolygon(d.quad);
            continue;
        }
        QImage image = d.content->typeId() == QMetaType::QPixmap ? d.content->value<QPixmap>().toImage()
                                                                 : d.content->value<QImage>();
        // Content that yields no image, such as a variant of an unrelated type, is skipped here.
        if (image.isNull())
            continue;
        QTransform transform;
        const QPolygonF source(QRectF(image.rect()));
        // A polygon built from a rectangle is closed and has five points, while quadToQuad() needs
        // exactly four. It fails when no mapping exists, and the tile is then left out.
        if (!QTransform::quadToQuad(QPolygonF({source[0], source[1], source[2], source[3]}), d.quad, transform))
            continue;
        painter.save();
        painter.setTransform(transform);
        painter.drawImage(QPointF(0, 0), image);
        painter.restore();
    }
}
