/*
 * Plays a preview file through Qt Multimedia and paints its frames on the processor.
 * TQtFilterGraph makes one QMediaPlayer on first need and hands it the TDSVideoWindow's sink,
 * whose ShowFrame turns each frame into a picture no larger than the window and paints it
 * letter-boxed. RenderFile probes the file, then waits in Load for the player's verdict, trying
 * once more without sound when the first try fails. It leaves a failure reason or a playback note
 * for the caller. Once a file has loaded, player errors and early ends go through PlaybackFailed
 * to OnPlaybackFailed, and Run, Pause and the position calls act only while a file stays loaded.
 */
#include "PreviewGraph.h"

#include <algorithm>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QEventLoop>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include "MediaProbe.h"

namespace {

// YUV to RGB on the processor. QVideoFrame::toImage() converts on the GPU
// where the display offers OpenGL, and with the GStreamer back end of
// Qt 6.4 that stalls playback after the first frame. Only the pixels shown
// in the small video window are converted.
struct YuvMatrix
{
    // Chroma weights times 256: red takes V only, green both, blue U only.
    int Rv, Gu, Gv, Bu;
    // YOffset is taken from luma before it is multiplied by YScale, which is also times 256.
    int YOffset, YScale;
};

YuvMatrix MatrixOf(const QVideoFrameFormat &format)
{
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    // Limited range starts luma at 16 and stretches it by 298/256; full range uses luma as it is.
    const int yScale = full ? 256 : 298;
    const int yOffset = full ? 0 : 16;
    // Coefficients times 256 (BT.709 for HD pictures, BT.601 otherwise).
    if (format.colorSpace() == QVideoFrameFormat::ColorSpace_BT709
        || (format.colorSpace() == QVideoFrameFormat::ColorSpace_Undefined && format.frameHeight() >= 720))
        return full ? YuvMatrix{403, -48, -120, 475, yOffset, yScale} : YuvMatrix{459, -55, -136, 541, yOffset, yScale};
    // Used for colour spaces other than BT.709, and for undefined ones under 720 lines.
    return full ? YuvMatrix{359, -88, -183, 454, yOffset, yScale} : YuvMatrix{409, -100, -208, 516, yOffset, yScale};
}

inline QRgb YuvToRgb(int y, int u, int v, const YuvMatrix &m)
{
    // Example in limited range: luma 16 with neutral chroma gives c = 0, so each channel is (0 +
    // 128) >> 8 = 0; luma 235 gives 219 * 298 = 65262, and (65262 + 128) >> 8 = 255.
    const int c = (y - m.YOffset) * m.YScale;
    const int d = u - 128;
    const int e = v - 128;
    const auto clamp = [](int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); };
    // Adding 128 before the shift rounds to nearest; the clamp holds saturated colours within
    // 0..255.
    return qRgb(clamp((c + m.Rv * e + 128) >> 8), clamp((c + m.Gu * d + m.Gv * e + 128) >> 8),
                clamp((c + m.Bu * d + 128) >> 8));
}

// A mapped frame as a picture of at most the given size (aspect kept).
QImage FrameToImage(const QVideoFrame &mapped, QSize most)
{
    const int w = mapped.width();
    const int h = mapped.height();
    if (w <= 0 || h <= 0)
        return {};
    const QVideoFrameFormat::PixelFormat pixels = mapped.pixelFormat();
    const QImage::Format direct = QVideoFrameFormat::imageFormatFromPixelFormat(pixels);
    QSize out(w, h);
    // The picture is only scaled down, never up; e.g. 1920x1080 into 320x240 gives 320x180.
    if (out.width() > most.width() || out.height() > most.height())
        out.scale(most, Qt::KeepAspectRatio);
    // A very thin frame could scale to zero in one direction; at least 1x1 is kept.
    out = out.expandedTo(QSize(1, 1));
    if (direct != QImage::Format_Invalid) {
        // The view borrows the mapped bytes of plane 0 without copying; scaled() makes a new
        // image, so the result outlives the unmap in VideoFrameToImage.
        const QImage view(mapped.bits(0), w, h, mapped.bytesPerLine(0), direct);
        return view.scaled(out, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    }

    const YuvMatrix m = MatrixOf(mapped.surfaceFormat());
    const uchar *y0 = mapped.bits(0);
    const int yStride = mapped.bytesPerLine(0);
    QImage image(out, QImage::Format_RGB32);
    for (int oy = 0; oy < out.height(); ++oy) {
        // Nearest-neighbour sampling: each output pixel reads the source pixel at the same
        // proportion, e.g. width 1920 into 320 makes ox = 1 read sx = 6.
        const int sy = oy * h / out.height();
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(oy));
        for (int ox = 0; ox < out.width(); ++ox) {
            const int sx = ox * w / out.width();
            int yv = 0, u = 128, v = 128;
            switch (pixels) {
            case QVideoFrameFormat::Format_YUV420P:
            case QVideoFrameFormat::Format_YV12: {
                // YUV420P keeps U in plane 1 and V in plane 2, YV12 the other way round; 3 - ui
                // picks the other plane, and chroma is halved in both directions.
                const int ui = pixels == QVideoFrameFormat::Format_YUV420P ? 1 : 2;
                yv = y0[sy * yStride + sx];
                u = mapped.bits(ui)[(sy / 2) * mapped.bytesPerLine(ui) + sx / 2];
                v = mapped.bits(3 - ui)[(sy / 2) * mapped.bytesPerLine(3 - ui) + sx / 2];
                break;
            }
            case QVideoFrameFormat::Format_NV12:
            case QVideoFrameFormat::Format_NV21: {
                // Plane 1 holds chroma as interleaved pairs, one pair for each 2x2 block; NV12
                // stores U first, NV21 V first.
                const uchar *uv = mapped.bits(1) + (sy / 2) * mapped.bytesPerLine(1) + (sx / 2) * 2;
                yv = y0[sy * yStride + sx];
                u = pixels == QVideoFrameFormat::Format_NV12 ? uv[0] : uv[1];
                v = pixels == QVideoFrameFormat::Format_NV12 ? uv[1] : uv[0];
                break;
            }
            case QVideoFrameFormat::Format_YUYV:
            case QVideoFrameFormat::Format_UYVY: {
                // Each 4-byte group holds two pixels sharing one chroma pair; sx & 1 picks which
                // pixel's luma is read.
                const uchar *pair = y0 + sy * yStride + (sx / 2) * 4;
                const bool yuyv = pixels == QVideoFrameFormat::Format_YUYV;
                yv = yuyv ? pair[(sx & 1) * 2] : pair[1 + (sx & 1) * 2];
                u = yuyv ? pair[1] : pair[0];
                v = yuyv ? pair[3] : pair[2];
                break;
            }
            default:
                // Any other pixel format gives a null picture, which ShowFrame ignores.
                return {};
            }
            line[ox] = YuvToRgb(yv, u, v, m);
        }
    }
    return image;
}

// A file that ends more than a second and more than a tenth before its
// stated length did not play to its end; durations estimated from the bit
// rate are allowed their error.
bool EndedEarly(qint64 positionMs, qint64 durationMs)
{
    // Example: a 60000 ms file may end up to 6000 ms short, a 5000 ms file up to 1000 ms; a
    // duration of 0 or less never counts as early.
    return durationMs > 0 && durationMs - positionMs > std::max<qint64>(1000, durationMs / 10);
}

} // namespace

QString NoSoundDeviceText()
{
    return QStringLiteral("No sound device: the preview plays no sound.");
}

QString NoPictureCodecText()
{
    return QStringLiteral("No codec for the picture of this file.");
}

QString UnreadableFileText()
{
    return QStringLiteral("This file cannot be read.");
}

QString DecodingStoppedText()
{
    return QStringLiteral("The preview stopped: the rest of this file cannot be decoded.");
}

QImage VideoFrameToImage(const QVideoFrame &frame, const QSize &most)
{
    // Mapping a copy leaves the caller's frame as it was; an invalid or unmappable frame gives a
    // null picture.
    QVideoFrame mapped(frame);
    if (!mapped.isValid() || !mapped.map(QVideoFrame::ReadOnly))
        return {};
    QImage image = FrameToImage(mapped, most);
    mapped.unmap();
    return image;
}

// --- TDSVideoWindow --------------------------------------------------------------

TDSVideoWindow::TDSVideoWindow(QWidget *parent)
    : QWidget(parent)
{
    // paintEvent fills the whole widget itself, first with black, so Qt need not clear it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // The pointer hides after three seconds of stillness over the picture.
    m_hideCursor = new QTimer(this);
    m_hideCursor->setSingleShot(true);
    m_hideCursor->setInterval(3000);
    connect(m_hideCursor, &QTimer::timeout, this, [this] {
        // The pointer blanks only over a picture; the next mouse move restores it.
        if (HasPicture())
            setCursor(Qt::BlankCursor);
    });
}

TDSVideoWindow::~TDSVideoWindow() = default;

QVideoSink *TDSVideoWindow::VideoSink()
{
    // The sink is made once, owned by the widget, and each new frame on it reaches ShowFrame.
    if (!m_sink) {
        m_sink = new QVideoSink(this);
        connect(m_sink, &QVideoSink::videoFrameChanged, this, &TDSVideoWindow::ShowFrame);
    }
    return m_sink;
}

void TDSVideoWindow::ClearPicture()
{
    m_picture = QImage();
    update();
}

void TDSVideoWindow::ShowFrame(const QVideoFrame &frame)
{
    // Converting at device pixels keeps full sharpness on high-density screens; a frame that gives
    // no picture leaves the last one shown.
    const QImage picture = VideoFrameToImage(frame, size() * devicePixelRatioF());
    if (picture.isNull())
        return;
    m_picture = picture;
    update();
}

void TDSVideoWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_picture.isNull())
        return;
    QSize shown = m_picture.size();
    shown.scale(size(), Qt::KeepAspectRatio);
    // Centres the scaled picture, leaving black bars on the two sides that it does not fill.
    const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_picture);
}

void TDSVideoWindow::mouseMoveEvent(QMouseEvent *event)
{
    // Any movement shows the pointer again and restarts the three-second wait.
    unsetCursor();
    m_hideCursor->start();
    QWidget::mouseMoveEvent(event);
}

// --- TQtFilterGraph --------------------------------------------------------------

TQtFilterGraph::TQtFilterGraph(TDSVideoWindow *window)
    : m_window(window)
{
}

TQtFilterGraph::~TQtFilterGraph()
{
    // The player is stopped before the unique_ptr members destroy it.
    if (m_player)
        m_player->stop();
}

void TQtFilterGraph::CreatePlayer()
{
    if (m_player)
        return;
    // Qt's FFmpeg back end crashes on machines without a sound device; the
    // GStreamer one plays with or without.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    // The back end variable is set only when the user left it unset, and before the player is
    // made.
    m_player = std::make_unique<QMediaPlayer>();
    // A sound output is made only when a default device exists; otherwise m_audio stays null and
    // files load without sound.
    if (!QMediaDevices::defaultAudioOutput().isNull()) {
        m_audio = std::make_unique<QAudioOutput>();
        m_player->setAudioOutput(m_audio.get());
    }
    m_player->setVideoSink(m_window->VideoSink());
    // Faults while loading are Load's to judge; after that, one ends the
    // playing and the window is told why. A decoder that gives up part way
    // ends the file early rather than reporting an error.
    QObject::connect(m_player.get(), &QMediaPlayer::errorOccurred, m_player.get(), [this](QMediaPlayer::Error error) {
        // While Load runs, its own watch on errorOccurred judges the fault, so this one stays
        // silent.
        if (error != QMediaPlayer::NoError && m_loaded && !m_loading)
            PlaybackFailed();
    });
    QObject::connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, m_player.get(),
                     [this](QMediaPlayer::MediaStatus status) {
                         if (status == QMediaPlayer::EndOfMedia && m_loaded && !m_loading
                             && EndedEarly(m_player->position(), m_player->duration()))
                             PlaybackFailed();
                     });
}

void TQtFilterGraph::PlaybackFailed()
{
    // Cleared first, so that Run, Pause and the position calls no longer act on the failed file.
    m_loaded = false;
    const bool readable = ProbeMedia(m_fileName).Opened;
    const QAudioOutput *sound = m_player->audioOutput();
    const bool soundGone = sound && !QMediaDevices::audioOutputs().contains(sound->device());
    // An unreadable file is reported before a vanished sound device, and decoding stopped only
    // when neither applies.
    m_failure = !readable ? UnreadableFileText() : soundGone ? NoSoundDeviceText() : DecodingStoppedText();
    if (OnPlaybackFailed)
        OnPlaybackFailed(m_failure);
}

void TQtFilterGraph::SetActive(bool active)
{
    if (active)
        CreatePlayer();
    else if (m_player)
        m_player->stop();
    // The flag is kept even when no player exists yet, as after SetActive(false) before any load.
    m_active = active;
}

void TQtFilterGraph::ClearGraph()
{
    if (m_player) {
        m_player->stop();
        // An empty source unloads the file, so the player holds nothing after a clear.
        m_player->setSource(QUrl());
    }
    m_loaded = false;
    m_window->ClearPicture();
}

bool TQtFilterGraph::Load(const QString &fileName)
{
    // The player loads in the background; wait here for its verdict so that
    // loading reads as one step. User input waits meanwhile.
    QEventLoop loop;
    bool failed = false;
    bool done = false;
    const auto settled = [&] {
        const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
        if (status == QMediaPlayer::InvalidMedia)
            failed = true;
        // Loaded, buffering, buffered and ended all count as settled; invalid media counts as
        // failed.
        done = failed || status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia
            || status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
        if (done)
            loop.quit();
    };
    const QMetaObject::Connection statusWatch =
        QObject::connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, &loop, settled);
    const QMetaObject::Connection errorWatch =
        QObject::connect(m_player.get(), &QMediaPlayer::errorOccurred, &loop, [&] {
            failed = done = true;
            loop.quit();
        });
    // The timer has the loop as its context, so it does nothing once Load has returned.
    QTimer::singleShot(LoadTimeoutMs, &loop, [&] {
        failed = done = true;
        loop.quit();
    });
    // Clearing the source first makes a load of the same file start afresh.
    m_player->setSource(QUrl());
    m_player->setSource(QUrl::fromLocalFile(fileName));
    // The status may already be settled before the loop starts; the loop then is not run at all.
    settled();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    QObject::disconnect(statusWatch);
    QObject::disconnect(errorWatch);
    // A file with neither sound nor picture counts as failed even when the player reports no
    // error.
    return !failed && m_player->error() == QMediaPlayer::NoError && (m_player->hasAudio() || m_player->hasVideo());
}

bool TQtFilterGraph::RenderFile(const QString &fileName)
{
    // Load spins an event loop, so a second RenderFile arriving meanwhile is refused.
    if (m_loading)
        return false;
    CreatePlayer();
    m_fileName = fileName;
    m_loaded = false;
    m_failure.clear();
    m_note.clear();
    const RecMediaProbe probe = ProbeMedia(fileName);
    if (!probe.Opened) {
        m_failure = UnreadableFileText();
        return false;
    }
    m_loading = true;
    // The guard clears m_loading on each return below.
    const auto loaded = qScopeGuard([this] { m_loading = false; });

    // Without a sound server the sound output may refuse or hang; the
    // picture is then shown without sound rather than not at all.
    m_player->setAudioOutput(m_audio.get());
    bool withSound = m_audio != nullptr;
    bool playing = Load(fileName);
    // A resource error concerns the file itself, so it is not retried without sound.
    if (!playing && withSound && m_player->error() != QMediaPlayer::ResourceError) {
        withSound = false;
        m_player->setAudioOutput(nullptr);
        playing = Load(fileName);
    }
    if (!playing) {
        if (m_player->error() == QMediaPlayer::ResourceError)
            m_failure = UnreadableFileText();
        else if (probe.HasVideo)
            m_failure = NoPictureCodecText();
        else
            m_failure = NoSoundDeviceText();
        m_player->setSource(QUrl());
        return false;
    }
    // A file that loaded only once sound was dropped and has no picture plays nothing.
    if (!m_player->hasVideo() && !withSound) {
        // Nothing to see and nothing to hear.
        m_failure = probe.HasVideo ? NoPictureCodecText() : NoSoundDeviceText();
        m_player->setSource(QUrl());
        return false;
    }
    // A missing picture is noted before missing sound; only one note is kept.
    if (probe.HasVideo && !m_player->hasVideo())
        m_note = NoPictureCodecText();
    else if (probe.HasAudio && !withSound)
        m_note = NoSoundDeviceText();
    m_loaded = true;
    return true;
}

void TQtFilterGraph::Run()
{
    if (m_player && m_loaded)
        m_player->play();
}

void TQtFilterGraph::Pause()
{
    if (m_player && m_loaded)
        m_player->pause();
}

void TQtFilterGraph::Stop()
{
    if (m_player)
        m_player->stop();
}

qint64 TQtFilterGraph::CurrentPositionMs() const
{
    if (!m_player || !m_loaded)
        return 0;
    // At the end of the file the player rests; its position then is the end.
    if (m_player->mediaStatus() == QMediaPlayer::EndOfMedia)
        return std::max(m_player->duration(), m_player->position());
    return m_player->position();
}

qint64 TQtFilterGraph::DurationMs() const
{
    return m_player && m_loaded ? m_player->duration() : 0;
}

bool TQtFilterGraph::SetPositionMs(qint64 ms)
{
    if (!m_player || !m_loaded)
        return false;
    // True means only that the request was handed to the player.
    m_player->setPosition(ms);
    return true;
}
