/*
 * Simulates and paints short-lived sparks that fly from four corner emitters towards the middle.
 * The ticker drives it: each tick drops expired particles, turns the elapsed time into births and
 * asks for a repaint. A particle keeps only its start values, and painting works out its position
 * from its age, so nothing is moved between ticks. Birth times and the age at painting both use
 * the ticker's elapsed seconds, kept in m_lastTick.
 */
#include "libraries/base/interface/ZEBSparkleView.h"

#include "libraries/base/interface/ZEBCelebrationRandom.h"
#include "libraries/base/interface/ZEBClockTicker.h"

#include <QMatrix4x4>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace {

constexpr double lifeSpan = 1.5;
constexpr double lifeSpanVariation = 0.5;
constexpr double particleSize = 0.0001;
constexpr double particleSizeVariation = 0.02;
constexpr double particleVelocity = 2;
constexpr double particleVelocityVariation = 1;
constexpr double spreadingAngle = 7; // degrees, the whole cone
const QColor particleColor(255, 204, 0); // the platform's yellow
// Hue, saturation, brightness and alpha may vary by up to half these either way.
constexpr double colorVariation[4] = {0.25, 0.5, 0, 0.5};

double varied(double value, double variation)
{
    // The variation is the full width of the range: a life span of 1.5 with 0.5 falls between 1.25
    // and 1.75 seconds.
    return value + ZEBCelebrationRandom::uniform(-variation / 2, variation / 2);
}

QVector3D randomInCone(const QVector3D &axis, double coneDegrees)
{
    // The angle covers the whole cone, so 7° allows 3.5° off the axis. Drawing the cosine evenly,
    // not the angle, spreads directions evenly over the cap instead of crowding them at its
    // centre.
    const double halfAngle = coneDegrees * std::numbers::pi / 360.0;
    const double cosTheta = ZEBCelebrationRandom::uniform(std::cos(halfAngle), 1.0);
    const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    const double phi = ZEBCelebrationRandom::uniform(0, 2 * std::numbers::pi);
    // The helper must not be parallel to the axis, or the cross product would be zero and give no
    // sideways direction.
    const QVector3D helper = std::abs(axis.x()) < 0.9f ? QVector3D(1, 0, 0) : QVector3D(0, 1, 0);
    const QVector3D u = QVector3D::crossProduct(axis, helper).normalized();
    const QVector3D v = QVector3D::crossProduct(axis, u);
    return (axis * float(cosTheta) + u * float(sinTheta * std::cos(phi)) + v * float(sinTheta * std::sin(phi)))
        .normalized();
}

} // namespace

QVector3D ZEBSparkleView::Emitter::direction() const
{
    QMatrix4x4 turn;
    const double toDegrees = 180.0 / std::numbers::pi;
    // Each rotate call multiplies from the right, so the last one acts first: x, then y, then z.
    // Reordering these lines would change the aim.
    turn.rotate(float(eulerAngles.z() * toDegrees), 0, 0, 1);
    turn.rotate(float(eulerAngles.y() * toDegrees), 0, 1, 0);
    turn.rotate(float(eulerAngles.x() * toDegrees), 1, 0, 0);
    return turn.map(QVector3D(0, 1, 0)).normalized();
}

ZEBSparkleView::ZEBSparkleView(double birthRate, QWidget *parent)
    : QWidget(parent)
    , m_ticker(new ZEBClockTicker([this](double elapsed) { tick(elapsed); }, this))
    , m_birthRate(birthRate)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    const double pi = std::numbers::pi;
    // The upper emitters are first turned by π about x to point down. The first then turns
    // 0.6457718 about z and aims at about (0.60, −0.80), down and to the right.
    m_emitters = {{QVector3D(-1, 1, 0), QVector3D(float(pi), 0, 0.6457718f)},
                  {QVector3D(-1, -1, 0), QVector3D(0, 0, -0.9250245f)},
                  {QVector3D(1, 1, 0), QVector3D(float(pi), 0, -0.6457718f)},
                  {QVector3D(1, -1, 0), QVector3D(0, 0, 0.9250245f)}};
}

void ZEBSparkleView::setBirthRate(double birthRate)
{
    m_birthRate = std::max(0.0, birthRate);
}

void ZEBSparkleView::play()
{
    m_lastTick = 0;
    m_ticker->start();
}

void ZEBSparkleView::stop()
{
    m_ticker->stop();
}

void ZEBSparkleView::emitFrom(const Emitter &emitter, double at)
{
    Particle particle;
    particle.origin = emitter.position;
    particle.velocity =
        randomInCone(emitter.direction(), spreadingAngle) * float(varied(particleVelocity, particleVelocityVariation));
    particle.bornAt = at;
    particle.lifeSpan = varied(lifeSpan, lifeSpanVariation);
    // The variation far exceeds the base size, so nearly half the draws are negative and become 0;
    // paintEvent still gives those a visible radius.
    particle.size = std::max(0.0, varied(particleSize, particleSizeVariation));
    float h, s, v, a;
    particleColor.getHsvF(&h, &s, &v, &a);
    // Hue is a circle, so −0.05 becomes 0.95, while the other channels have ends and are clamped.
    auto wrap = [](double x) { return x - std::floor(x); };
    particle.color = QColor::fromHsvF(float(wrap(varied(h, colorVariation[0]))),
                                      float(std::clamp(varied(s, colorVariation[1]), 0.0, 1.0)),
                                      float(std::clamp(varied(v, colorVariation[2]), 0.0, 1.0)),
                                      float(std::clamp(varied(a, colorVariation[3]), 0.0, 1.0)));
    m_particles.append(particle);
}

void ZEBSparkleView::tick(double elapsed)
{
    const double step = elapsed - m_lastTick;
    m_lastTick = elapsed;
    m_particles.erase(std::remove_if(m_particles.begin(), m_particles.end(),
                                     [&](const Particle &p) { return elapsed - p.bornAt >= p.lifeSpan; }),
                      m_particles.end());
    // Fractions carry over between ticks. At 20 births per second and steps of 0.016 s, each tick
    // adds 0.32, so the fourth reaches 1.28, emits one particle from every emitter and keeps 0.28.
    m_pendingBirths += m_birthRate * std::max(0.0, step);
    while (m_pendingBirths >= 1.0) {
        m_pendingBirths -= 1.0;
        for (const Emitter &emitter : std::as_const(m_emitters))
            emitFrom(emitter, elapsed);
    }
    update();
}

QList<ZEBSparkleView::Particle> ZEBSparkleView::liveParticles() const
{
    return m_particles;
}

void ZEBSparkleView::paintEvent(QPaintEvent *)
{
    if (m_particles.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setPen(Qt::NoPen);
    const QSizeF viewport = size();
    for (const Particle &particle : std::as_const(m_particles)) {
        // Age is taken from the last tick, not from a clock, so an extra repaint between ticks
        // shows the same picture.
        const QVector3D at = particle.origin + particle.velocity * float(m_lastTick - particle.bornAt);
        const auto point = m_perspective.project(at, viewport);
        if (!point)
            continue;
        // Keeps tiny particles visible: at 100 px per unit a size of 0.01 would give a radius of
        // 0.5, which is raised to 0.75.
        const double radius = std::max(0.75, particle.size * m_perspective.scaleAt(at.z(), viewport) / 2);
        painter.setBrush(particle.color);
        painter.drawEllipse(*point, radius, radius);
    }
}
