#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

// Small movies written with FFmpeg's libraries for the media tests.
namespace MovieFixtures {

struct Tone {
    double frequency = 440; // Hz
    double amplitude = 0.25;
    double duration = 1.0; // seconds
};

struct Movie {
    int width = 64;
    int height = 48;
    double duration = 1.0; // seconds of video; 0 for none
    int fps = 25;
    QString videoEncoder = QStringLiteral("libx264");
    int proResProfile = 2;
    QList<Tone> tones;
    QString audioEncoder = QStringLiteral("aac");
    int sampleRate = 44100;
    int channels = 1;
    // The picture of a frame; default: four coloured quadrants.
    std::function<QImage(int frame, int width, int height)> picture;
};

// The four quadrant colours: top left red, top right green, bottom left
// blue, bottom right white.
QImage quadrants(int frame, int width, int height);

// Writes the movie (container from the file name); false on any failure.
bool write(const QString &path, const Movie &movie);

// The samples of one tone at an index (mono).
float toneSample(const Tone &tone, int sampleRate, qint64 index);

// A QuickTime "meta" box whose "keys"/"ilst" hold the entries; a QVariantMap
// value becomes a nested dictionary, qint64/int an integer, double a float64.
QByteArray metaBox(const QList<QPair<QString, QVariant>> &entries);

// Splices a box into a movie file's "moov" (trakIndex < 0) or into its
// trakIndex-th "trak". The movie box must be the file's last box.
bool spliceIntoMovie(const QString &path, const QByteArray &box, int trakIndex = -1);

// Decodes the frame nearest `seconds` of the first video stream as RGB.
QImage frameAt(const QString &path, double seconds);

// The interleaved float samples of the first audio stream, as mono mean.
QList<float> audioSamples(const QString &path, int *sampleRate = nullptr);

} // namespace MovieFixtures

// Tests that write their movies into a private folder.
class MovieTest : public ::testing::Test
{
protected:
    QString movie(const QString &name, const MovieFixtures::Movie &spec)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(MovieFixtures::write(path, spec)) << name.toStdString();
        return path;
    }
    QTemporaryDir dir;
};
