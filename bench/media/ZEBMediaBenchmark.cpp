// Times one media kit operation and prints the wall time.
// Usage: corvane_bench_media scale <movie>      (halves it; prints seconds and the output)
//        corvane_bench_media amplitudes <file>  (reads every sample; prints seconds and the count)
#include "libraries/base/media/MediaAsset.h"
#include "libraries/base/media/MediaAssetAudio.h"
#include "libraries/base/media/MediaAssetExport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

// Runs the chosen operation once under a single timer. The amplitude read finishes inside the call
// and returns its exit code directly, while scaling reports through a callback that prints the
// time, sets the exit code and ends the event loop. A wrong argument count exits with 2, other
// failures with 1.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const MediaAsset asset(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    if (!asset.isReadable())
        return 1;
    // Started after the asset is opened and found readable, so the figure leaves that out but
    // includes the track lookup.
    QElapsedTimer timer;
    timer.start();
    // Any other word falls through to scaling, not just "scale".
    if (mode == QLatin1String("amplitudes")) {
        const auto audio = asset.tracks(MediaAsset::MediaType::Audio);
        // With no audio track the result stays empty, which prints samples=-1 and exits with 1.
        const auto samples = audio.isEmpty() ? std::nullopt : MediaAssetAudio::readAudioAmplitudes(asset, audio.first());
        std::printf("seconds=%.3f samples=%lld\n", timer.nsecsElapsed() / 1e9, samples ? qlonglong(samples->size()) : -1LL);
        return samples ? 0 : 1;
    }
    // Stays 1 unless the export reports completed.
    int code = 1;
    const auto session = MediaAssetExport::scale(asset, 0.5, std::nullopt, false, nullptr,
                                                 [&](double, ExportSession::Status status, std::optional<QString> file,
                                                     std::optional<QSize>) {
                                                     std::printf("seconds=%.3f status=%d\n", timer.nsecsElapsed() / 1e9,
                                                                 int(status));
                                                     // Deletes the whole folder around the output, so the
                                                     // export must have that folder to itself. The time
                                                     // is already printed, so cleanup isn't counted.
                                                     if (file)
                                                         QDir(QFileInfo(*file).path()).removeRecursively();
                                                     code = status == ExportSession::Status::completed ? 0 : 1;
                                                     app.quit();
                                                 });
    if (!session)
        return 1;
    app.exec();
    return code;
}
