/*
 * Shows a media player's picture, or an icon with a description, above a bar with a play button, a
 * seek slider and a time label. Control runs in a loop: the widgets only send requests to the
 * player, and the player's signals then update the button, slider and label. It is compiled only
 * when CORVANE_PREVIEW_MEDIA is defined.
 */
#include "windows/preview/ZEBMediaPreviewPane.h"

#ifdef CORVANE_PREVIEW_MEDIA

#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QPixmap>
#include <QSlider>
#include <QStyle>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace {

QString clockText(qint64 ms)
{
    // Negative times count as 0. For example, 65000 ms gives "1:05" and 3725000 ms gives
    // "1:02:05"; the hour field appears from exactly 3600000 ms.
    const QTime time = QTime(0, 0).addMSecs(int(std::max<qint64>(0, ms)));
    return time.toString(ms >= 3600 * 1000 ? QStringLiteral("h:mm:ss") : QStringLiteral("m:ss"));
}

} // namespace

// The player must not be null here, although later methods check for it. Widgets made without a
// parent get this pane as their parent through the layout.
ZEBMediaPreviewPane::ZEBMediaPreviewPane(QMediaPlayer *player, bool picture, const QImage &icon,
                                         const QString &description, QWidget *parent)
    : QWidget(parent),
      m_player(player),
      m_playButton(new QToolButton),
      m_position(new QSlider(Qt::Horizontal)),
      m_time(new QLabel)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    if (picture) {
        auto *video = new QVideoWidget;
        video->setObjectName(QStringLiteral("mediaPreviewPicture"));
        player->setVideoOutput(video);
        m_picture = video;
        layout->addWidget(video, 1);
    } else {
        auto *iconLabel = new QLabel;
        iconLabel->setAlignment(Qt::AlignCenter);
        iconLabel->setPixmap(QPixmap::fromImage(icon));
        m_description = new QLabel(description);
        m_description->setObjectName(QStringLiteral("mediaPreviewDescription"));
        m_description->setAlignment(Qt::AlignCenter);
        // Plain text keeps markup characters in a description from being interpreted.
        m_description->setTextFormat(Qt::PlainText);
        layout->addStretch(1);
        layout->addWidget(iconLabel);
        layout->addWidget(m_description);
        layout->addStretch(1);
    }
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 0, 8, 0);
    m_playButton->setObjectName(QStringLiteral("mediaPreviewPlayButton"));
    m_playButton->setAutoRaise(true);
    m_position->setObjectName(QStringLiteral("mediaPreviewPosition"));
    // Until a duration is known, the empty range holds the slider at 0.
    m_position->setRange(0, 0);
    m_time->setObjectName(QStringLiteral("mediaPreviewTime"));
    // Reserving this width keeps the slider from changing size as the digits change; times with
    // hours can still widen the label.
    m_time->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00:00 / 00:00")));
    bar->addWidget(m_playButton);
    bar->addWidget(m_position, 1);
    bar->addWidget(m_time);
    layout->addLayout(bar);

    connect(m_playButton, &QToolButton::clicked, this, &ZEBMediaPreviewPane::togglePlayback);
    connect(player, &QMediaPlayer::playbackStateChanged, this, &ZEBMediaPreviewPane::updateButton);
    connect(player, &QMediaPlayer::durationChanged, this, &ZEBMediaPreviewPane::updatePosition);
    connect(player, &QMediaPlayer::positionChanged, this, &ZEBMediaPreviewPane::updatePosition);
    // Dragging the bar seeks; the player's own moves do not while it is held.
    connect(m_position, &QSlider::sliderMoved, this, [this](int value) {
        if (m_player)
            m_player->setPosition(value);
    });
    // The player may already be loaded or playing, and signals sent before the connections were
    // made are lost, so its present state is read once.
    updateButton();
    updatePosition();
}

ZEBMediaPreviewPane::~ZEBMediaPreviewPane() = default;

void ZEBMediaPreviewPane::togglePlayback()
{
    if (!m_player)
        return;
    // Paused and stopped both lead to play(). The icon is left alone here and changes when the
    // player reports its new state.
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    else
        m_player->play();
}

void ZEBMediaPreviewPane::updateButton()
{
    const bool playing = m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    // The style's standard icon is the fallback when the icon theme lacks the named one.
    m_playButton->setIcon(QIcon::fromTheme(playing ? QStringLiteral("media-playback-pause") : QStringLiteral("media-playback-start"),
                                           style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay)));
    m_playButton->setToolTip(playing ? tr("Pause") : tr("Play"));
}

void ZEBMediaPreviewPane::updatePosition()
{
    if (!m_player)
        return;
    const qint64 duration = m_player->duration();
    const qint64 position = m_player->position();
    // The range has to come first because a slider clamps its value: with the range still 0 to 0,
    // a position of 5000 would become 0.
    m_position->setRange(0, int(std::max<qint64>(0, duration)));
    // While the user holds the handle, only the label keeps following the player.
    if (!m_position->isSliderDown())
        m_position->setValue(int(position));
    m_time->setText(clockText(position) + QStringLiteral(" / ") + clockText(duration));
}

#endif
