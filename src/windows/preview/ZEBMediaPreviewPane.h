#pragma once

#include <QPointer>
#include <QWidget>

class QImage;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;

// The preview of a sound or a film, playing from the moment it opens: the
// film's picture, or for a sound the file's icon, name, size and type, above
// a play/pause button, the position (which the user can drag) and the time.
// The player is the previewer's; the pane only shows it and steers it.
class ZEBMediaPreviewPane : public QWidget
{
    Q_OBJECT
public:
    // `picture`: the file has moving pictures to show (else `icon` and
    // `description` stand for it).
    ZEBMediaPreviewPane(QMediaPlayer *player, bool picture, const QImage &icon, const QString &description,
                        QWidget *parent = nullptr);
    ~ZEBMediaPreviewPane() override;

    QToolButton *playButton() const { return m_playButton; }
    QSlider *positionSlider() const { return m_position; }
    QLabel *descriptionLabel() const { return m_description; }
    QWidget *pictureView() const { return m_picture; }

private:
    void togglePlayback();
    void updateButton();
    void updatePosition();

    QPointer<QMediaPlayer> m_player;
    QWidget *m_picture = nullptr;
    QLabel *m_description = nullptr;
    QToolButton *m_playButton;
    QSlider *m_position;
    QLabel *m_time;
};
