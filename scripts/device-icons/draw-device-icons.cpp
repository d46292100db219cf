// Draws the bundled device pictures (resources/device-icons/*.png): full-colour
// icons on a 256-pixel canvas with transparent margins, and monochrome
// template icons on a 64-pixel canvas. Run by scripts/device-icons/draw when the
// artwork changes; the PNGs it writes are committed.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

using Draw = std::function<void(QPainter &, bool mono)>;

// A vertical gradient over the area, which need not match the shape it paints: above and below the
// area the end colours simply go on. In imac() the area starts at y 170 but the neck at 168, so
// its first two units are plain silver.
QBrush fill(bool mono, QColor top, QColor bottom, QRectF area)
{
    // A template is one flat black, so parts set on top of each other merge and only gaps or holes
    // tell them apart.
    if (mono)
        return Qt::black;
    QLinearGradient g(area.topLeft(), area.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// The body and screen colours the devices share; a change here alters several pictures at once.
const QColor silverTop(0xe6, 0xe8, 0xeb), silverBottom(0xa9, 0xad, 0xb3);
const QColor screenTop(0x3a, 0x7b, 0xd5), screenBottom(0x1b, 0x3f, 0x8f);
const QColor bezel(0x22, 0x24, 0x28);

// Puts the screen on a body that must already be drawn. It leaves its own brush on the painter, so
// a caller has to set the brush again before it draws further parts.
void screenIn(QPainter &p, QRectF r, bool mono, double radius)
{
    if (mono) {
        // DestinationOut takes away what lies beneath in proportion to the brush's alpha, so
        // opaque black cuts a clear hole. SourceOver must come back afterwards, or the next shape
        // would erase too.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(Qt::black);
        p.drawRoundedRect(r, radius, radius);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    p.setBrush(fill(mono, screenTop, screenBottom, r));
    p.drawRoundedRect(r, radius, radius);
}

// The lid ends at y 164 and the base begins at 168; those 4 units become a one-pixel gap in the
// 64-pixel template and keep the two from merging.
void laptop(QPainter &p, bool mono)
{
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(bezel));
    p.drawRoundedRect(QRectF(48, 56, 160, 108), 8, 8);
    screenIn(p, QRectF(56, 64, 144, 92), mono, 3);
    QPainterPath base;
    base.moveTo(28, 168);
    base.lineTo(228, 168);
    base.lineTo(218, 184);
    base.lineTo(38, 184);
    base.closeSubpath();
    p.setBrush(fill(mono, silverTop, silverBottom, QRectF(28, 168, 200, 16)));
    p.drawPath(base);
}

// The stand comes first because the body, reaching down to y 176, covers its top, which starts at
// 168. The screen ends at 148 and so leaves a chin of 28 units, against 8 on the other sides.
void imac(QPainter &p, bool mono)
{
    p.setBrush(fill(mono, silverTop, silverBottom, QRectF(104, 170, 48, 40)));
    p.drawRect(QRectF(108, 168, 40, 36));
    p.drawRoundedRect(QRectF(88, 200, 80, 8), 3, 3);
    p.setBrush(fill(mono, silverTop, silverBottom, QRectF(32, 40, 192, 136)));
    p.drawRoundedRect(QRectF(32, 40, 192, 136), 10, 10);
    screenIn(p, QRectF(40, 48, 176, 100), mono, 2);
}

// The neck starts at y 160, behind a panel that reaches 168, and runs 2 units into the foot at
// 194, so no seam shows. The screen leaves an even 8 units of bezel.
void display(QPainter &p, bool mono)
{
    p.setBrush(fill(mono, silverTop, silverBottom, QRectF(112, 160, 32, 40)));
    p.drawRect(QRectF(116, 160, 24, 36));
    p.drawRoundedRect(QRectF(84, 194, 88, 10), 4, 4);
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(bezel));
    p.drawRoundedRect(QRectF(36, 52, 184, 116), 8, 8);
    screenIn(p, QRectF(44, 60, 168, 100), mono, 2);
}

void macmini(QPainter &p, bool mono)
{
    p.setBrush(fill(mono, silverTop, silverBottom, QRectF(36, 112, 184, 44)));
    p.drawRoundedRect(QRectF(36, 112, 184, 44), 12, 12);
    // The small light is left out of the template, where black on black would not show.
    if (!mono) {
        p.setBrush(QColor(0x60, 0xd0, 0x70));
        p.drawEllipse(QPointF(200, 140), 3, 3);
    }
}

void macstudio(QPainter &p, bool mono)
{
    p.setBrush(fill(mono, silverTop, silverBottom, QRectF(48, 96, 160, 76)));
    p.drawRoundedRect(QRectF(48, 96, 160, 76), 14, 14);
    // With DestinationOut only the brush's alpha counts, so white cuts the slots just as black
    // would.
    p.setBrush(mono ? QBrush(Qt::white) : QBrush(QColor(0x50, 0x54, 0x5a)));
    if (mono)
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    // Three slots, 8 units wide and 16 apart, at x 68, 84 and 100.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(68 + i * 16, 140, 8, 14), 2, 2);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// A grid of 4 by 8 holes, 12 units across and 21 apart, which leaves 9 units of metal between
// neighbours: dark dots in colour, real holes in the template.
void macpro(QPainter &p, bool mono)
{
    p.setBrush(fill(mono, silverTop, silverBottom, QRectF(72, 32, 112, 192)));
    p.drawRoundedRect(QRectF(72, 32, 112, 192), 10, 10);
    if (mono)
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(QColor(0x7c, 0x80, 0x86)));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            p.drawEllipse(QPointF(96 + x * 21, 56 + y * 21), 6, 6);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void macproCylinder(QPainter &p, bool mono)
{
    const QRectF body(84, 40, 88, 176);
    p.setBrush(fill(mono, QColor(0x4a, 0x4d, 0x52), QColor(0x16, 0x17, 0x1a), body));
    // The horizontal corner radius of 44 is half the width of 88, so top and bottom curve from
    // side to side like the rims of a cylinder.
    p.drawRoundedRect(body, 44, 20);
}

// A shell with a screen set in 8 units at the sides and 14 at top and bottom. For phone(), 80 by
// 200 with radius 18, that gives a screen of 64 by 172 with radius 6.
void handheld(QPainter &p, bool mono, QRectF body, double radius, QColor shell)
{
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(shell));
    p.drawRoundedRect(body, radius, radius);
    screenIn(p, body.adjusted(8, 14, -8, -14), mono, radius / 3);
}

void tablet(QPainter &p, bool mono)
{
    handheld(p, mono, QRectF(60, 28, 136, 200), 16, bezel);
}

void phone(QPainter &p, bool mono)
{
    handheld(p, mono, QRectF(88, 28, 80, 200), 18, bezel);
}

// A handheld with thick bezels and a round button below the screen.
void handheldWithButton(QPainter &p, bool mono, QRectF body, double radius)
{
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(bezel));
    p.drawRoundedRect(body, radius, radius);
    // The 40 units left below the screen hold the button, whose centre lies 20 above the lower
    // edge, in the middle of that strip.
    screenIn(p, body.adjusted(8, 26, -8, -40), mono, 2);
    const QPointF button(body.center().x(), body.bottom() - 20);
    if (mono)
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(QColor(0x50, 0x54, 0x5a)));
    p.drawEllipse(button, 9, 9);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The template's button is a ring: a hole of radius 9 was cut, and a disc of radius 5 is put
    // back into it. This needs SourceOver, restored just above.
    if (mono) {
        p.setBrush(Qt::black);
        p.drawEllipse(button, 5, 5);
    }
}

// A handheld whose screen reaches the edges, with a notch or an island at the top.
void handheldEdgeToEdge(QPainter &p, bool mono, QRectF body, double radius, bool island)
{
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(bezel));
    p.drawRoundedRect(body, radius, radius);
    const QRectF screen = body.adjusted(7, 7, -7, -7);
    screenIn(p, screen, mono, radius - 6);
    // In colour, screenIn() left the screen's gradient as the brush. In the template this black
    // goes back into the hole just cut.
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(bezel));
    // The island floats 8 units below the screen's top edge. The notch starts 4 units above that
    // edge, so it runs into the bezel, and reaches 10 units down into the screen.
    if (island)
        p.drawRoundedRect(QRectF(screen.center().x() - 16, screen.top() + 8, 32, 10), 5, 5);
    else
        p.drawRoundedRect(QRectF(screen.center().x() - 20, screen.top() - 4, 40, 14), 6, 6);
}

void tabletHomeButton(QPainter &p, bool mono)
{
    handheldWithButton(p, mono, QRectF(60, 20, 136, 216), 16);
}

void tabletEdgeToEdge(QPainter &p, bool mono)
{
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(bezel));
    const QRectF body(60, 28, 136, 200);
    p.drawRoundedRect(body, 16, 16);
    screenIn(p, body.adjusted(8, 8, -8, -8), mono, 10);
}

void phoneHomeButton(QPainter &p, bool mono)
{
    handheldWithButton(p, mono, QRectF(88, 20, 80, 216), 16);
}

void phoneNotch(QPainter &p, bool mono)
{
    handheldEdgeToEdge(p, mono, QRectF(88, 28, 80, 200), 20, false);
}

void phoneIsland(QPainter &p, bool mono)
{
    handheldEdgeToEdge(p, mono, QRectF(88, 28, 80, 200), 20, true);
}

// The tower with handles above and feet below its lattice front.
void macproTower(QPainter &p, bool mono)
{
    // One gradient spans the whole tower, from the handles at y 24 to below the feet, so the parts
    // shade as one body.
    p.setBrush(fill(mono, silverTop, silverBottom, QRectF(72, 24, 112, 208)));
    QPainterPath handles;
    handles.addRoundedRect(QRectF(76, 24, 104, 22), 10, 10);
    handles.addRoundedRect(QRectF(88, 30, 80, 10), 4, 4);
    // The inner rectangle lies inside the outer one, so odd-even filling leaves it open as the
    // grip. Winding fill would close it, as both outlines run the same way.
    handles.setFillRule(Qt::OddEvenFill);
    p.drawPath(handles);
    p.drawRoundedRect(QRectF(72, 46, 112, 170), 8, 8);
    p.drawRect(QRectF(80, 216, 20, 12));
    p.drawRect(QRectF(156, 216, 20, 12));
    if (mono)
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setBrush(mono ? QBrush(Qt::black) : QBrush(QColor(0x7c, 0x80, 0x86)));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 4; ++x)
            p.drawEllipse(QPointF(96 + x * 21, 68 + y * 21), 6, 6);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void ipod(QPainter &p, bool mono)
{
    handheld(p, mono, QRectF(92, 36, 72, 184), 14, QColor(0x6b, 0x6a, 0x6d));
}

void vision(QPainter &p, bool mono)
{
    const QRectF r(36, 84, 184, 88);
    p.setBrush(fill(mono, silverTop, silverBottom, r));
    p.drawRoundedRect(r, 40, 40);
    screenIn(p, r.adjusted(10, 10, -10, -10), mono, 32);
}

void device(QPainter &p, bool mono)
{
    const QRectF r(56, 56, 144, 144);
    p.setBrush(fill(mono, silverTop, silverBottom, r));
    p.drawRoundedRect(r, 24, 24);
    // An inset of 36 leaves a square of 72, and a radius of 36 turns it into a circle.
    screenIn(p, r.adjusted(36, 36, -36, -36), mono, 36);
}

void pc(QPainter &p, bool mono)
{
    p.save();
    // Moves the display's panel from x 36 to 220 over to 12 to 196, which leaves 4 units before
    // the tower at 200. The restore below keeps the shift from reaching the tower.
    p.translate(-24, 0);
    display(p, mono);
    p.restore();
    p.setBrush(fill(mono, QColor(0x55, 0x58, 0x5e), QColor(0x2a, 0x2c, 0x30), QRectF(196, 72, 44, 132)));
    p.drawRoundedRect(QRectF(200, 72, 40, 132), 6, 6);
}

void save(const QString &dir, const QString &name, const Draw &draw, int side, bool mono)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this the margins would not be transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Without this each shape would get an outline in the default pen.
    p.setPen(Qt::NoPen);
    // The drawings use 256 units whatever the output size: at 64 pixels one unit is a quarter of a
    // pixel.
    p.scale(side / 256.0, side / 256.0);
    draw(p, mono);
    // Painting must end before the image is converted and written.
    p.end();
    image.convertToFormat(QImage::Format_ARGB32).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG", 9);
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the QGuiApplication is made, which picks its platform then; with it the
    // tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The first argument names the output folder; without one the current folder is used.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    const std::pair<const char *, Draw> pictures[] = {
        {"laptop", laptop},   {"imac", imac},       {"display", display}, {"macmini", macmini},
        {"macstudio", macstudio}, {"macpro", macpro}, {"macpro-cylinder", macproCylinder},
        {"tablet", tablet},   {"phone", phone},     {"ipod", ipod},       {"vision", vision},
        {"device", device},   {"pc", pc},
    };
    // Each of these gives two files, such as laptop.png in colour at 256 pixels and
    // template-laptop.png at 64.
    for (const auto &[name, draw] : pictures) {
        save(out, QString::fromLatin1(name), draw, 256, false);
        save(out, QStringLiteral("template-") + QString::fromLatin1(name), draw, 64, true);
    }
    // Sidebar pictures that tell the generations of a family apart.
    const std::pair<const char *, Draw> templatesOnly[] = {
        {"macpro-gen3", macproTower},     {"tablet-homebutton", tabletHomeButton},
        {"tablet-edge", tabletEdgeToEdge}, {"phone-homebutton", phoneHomeButton},
        {"phone-notch", phoneNotch},       {"phone-island", phoneIsland},
    };
    for (const auto &[name, draw] : templatesOnly)
        save(out, QStringLiteral("template-") + QString::fromLatin1(name), draw, 64, true);
    return 0;
}
