#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;

// Readable Qt texts in test failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[' << list.join(QStringLiteral("\", \"")).prepend(QLatin1Char('"')).append(QLatin1Char('"')).toStdString() << ']';
}

// The folder the build writes the program into (evc.exe, Config/, ...).
QString BuiltProgramFolder();

// A generated media clip of the given length, cached between tests. The
// container and codecs follow the file name's extension. Sound is a sine tone
// at the given amplitude (0 to 1); without sound the clip is video only.
struct ClipSpec
{
    ClipSpec(QString fileName, double seconds = 3.0, bool withAudio = true, bool withVideo = true,
             double amplitude = 0.125, int sampleRate = 44100, int channels = 2, QStringList extraArgs = {})
        : FileName(std::move(fileName)), Seconds(seconds), WithAudio(withAudio), WithVideo(withVideo),
          Amplitude(amplitude), SampleRate(sampleRate), Channels(channels), ExtraArgs(std::move(extraArgs))
    {
    }

    QString FileName;
    double Seconds = 3.0;
    bool WithAudio = true;
    bool WithVideo = true;
    double Amplitude = 0.125;
    int SampleRate = 44100;
    int Channels = 2;
    QStringList ExtraArgs;
};
QString MakeClip(const ClipSpec &clip);

// What libavformat and libavcodec read back from an audio file.
struct AudioInfo
{
    bool Opened = false;
    QString CodecName;
    QString FormatName;
    int Channels = 0;
    int SampleRate = 0;
    double DecodedSeconds = 0;  // decoded samples / rate
    double Rms = 0;             // over all samples, full scale 1.0
    double Peak = 0;
    QString Title;
    QString Artist;
};
// Sends every packet of the stream to the decoder and hands each frame it
// gives, the last ones included, to `consume`.
void DecodeStream(AVFormatContext *input, AVCodecContext *context, int index, AVFrame *frame,
                  const std::function<void(AVFrame *)> &consume);

// The codec the program's encoder uses for an output type ("mp3" -> "mp3",
// "ogg" -> "vorbis"), as its command lines name it.
QString CodecOf(const QString &extension);

// The command line the program forms for an output type, as arguments
// (AMR: the given bitrate, mono at 8 kHz).
QStringList AudioArguments(const QString &source, const QString &extension, const QString &output,
                           const QString &bitrate = QStringLiteral("128"), const QString &channels = QStringLiteral("2"),
                           const QString &rate = QStringLiteral("44100"), const QString &volume = QStringLiteral("100"));
// Adds the segment options before the output path, as the program does.
QStringList WithSegment(QStringList args, const QString &start, const QString &length);

AudioInfo AnalyseAudio(const QString &path, double fromSeconds = 0, double toSeconds = 1e9);
// The frequency of the tone an audio file holds, in Hz, from the channels
// mixed to one; 0 when it cannot be decoded.
double ToneFrequency(const QString &path);

// True when this test program runs as the first process of a PID namespace
// of its own, as the test launcher starts process tests where the machine
// allows it: then a look-up by name sees only the processes of this run.
bool InOwnPidNamespace();

// Tests that find, wait for or stop processes by name would act machine-wide
// without a namespace of their own; there they are skipped, with the reason.
#define SKIP_WITHOUT_OWN_PID_NAMESPACE()                                                                \
    do {                                                                                                \
        if (!InOwnPidNamespace())                                                                       \
            GTEST_SKIP() << "acts on processes by name and needs a PID namespace of its own, which "   \
                            "this machine does not allow (unshare --pid --fork --mount-proc failed)";  \
    } while (false)

// Runs a program and returns its exit code; standard error goes to *errors.
int RunProgram(const QString &program, const QStringList &arguments, QString *errors = nullptr);

// Every test gets a program folder of its own, with Config/ and a copy of
// evc.exe, a fresh set of service objects and a fresh fake platform layer.
// What a run of sonabrix-batch printed and how it ended.
struct BatchRun
{
    int ExitCode = -1;
    QString Out;
    QString Errors;
};

// Runs a copy of the command that lies in the test's program folder, so it
// finds its encoder and its Config/ there.
class BatchProgram
{
public:
    static bool Install(const QString &appFolder);
    static BatchRun Run(const QString &appFolder, const QStringList &arguments);
};

class ProgramFolderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString AppFolder() const;   // with a trailing "/"
    QString LogText() const;
    QStringList LogMessages() const;  // the part after "|" of each line
    QString TempPath(const QString &name) const;

    QTemporaryDir m_programFolder;
    QTemporaryDir m_work;
};
