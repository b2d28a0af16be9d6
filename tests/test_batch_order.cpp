// sonabrix-batch starts the longest files first, yet reports every file in
// the order it was given.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include "TestEnvironment.h"

namespace {

class BatchOrderTest : public ProgramFolderTest
{
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // A copy beside the test's own encoder and Config/.
        ASSERT_TRUE(QFile::copy(BuiltProgramFolder() + QStringLiteral("/sonabrix-batch"),
                                AppFolder() + QStringLiteral("sonabrix-batch")));
        QDir().mkpath(TempPath(QStringLiteral("in")));
    }

    QString Place(const ClipSpec &clip, const QString &name)
    {
        const QString path = TempPath(QStringLiteral("in/") + name);
        EXPECT_TRUE(QFile::copy(MakeClip(clip), path));
        return path;
    }
};

TEST_F(BatchOrderTest, LongestStartFirstLinesAndSummaryKeepTheGivenOrder)
{
    // Given order with lengths: a 1 s, quiet1 2 s, b 4 s, c 3 s, d 4 s,
    // quiet2 5 s. The quiet ones are cut to a third after their header was
    // written: they are listed by their stated lengths and fail in the encoder.
    const auto cutShort = [this](const ClipSpec &clip, const QString &name) {
        const QString path = Place(clip, name);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_TRUE(QFile(path).resize(QFileInfo(path).size() / 3));
        return path;
    };
    const QString a = Place({QStringLiteral("order_1s.mp4"), 1.0}, QStringLiteral("a.mp4"));
    const QString quiet1 = cutShort({QStringLiteral("order_2s.mka"), 2.0, true, false}, QStringLiteral("quiet1.mka"));
    const QString b = Place({QStringLiteral("order_4s.mp4"), 4.0}, QStringLiteral("b.mp4"));
    const QString c = Place({QStringLiteral("order_3s.mp4"), 3.0}, QStringLiteral("c.mp4"));
    const QString d = Place({QStringLiteral("order_4s.mp4"), 4.0}, QStringLiteral("d.mp4"));
    const QString quiet2 = cutShort({QStringLiteral("order_5s.mka"), 5.0, true, false}, QStringLiteral("quiet2.mka"));
    const QString out = TempPath(QStringLiteral("out"));

    QProcess process;
    process.start(AppFolder() + QStringLiteral("sonabrix-batch"),
                  {QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--jobs"), QStringLiteral("1"),
                   QStringLiteral("--output"), out, a, quiet1, b, c, d, quiet2});
    ASSERT_TRUE(process.waitForFinished(600000));
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 1) << text.toStdString();

    // One job: the log's command lines are the start order, longest first,
    // equal lengths in the order given.
    QStringList started;
    for (const QString &message : LogMessages())
        if (message.startsWith(QStringLiteral("parameter: ")))
            for (const QString &source : {a, quiet1, b, c, d, quiet2})
                if (message.contains(QStringLiteral("-i \"") + source + QLatin1Char('"')))
                    started << source;
    EXPECT_EQ(started, QStringList({quiet2, b, d, c, quiet1, a}));

    // Per-file lines and the summary: the order given.
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // "converted SOURCE -> OUTPUT" or "failed    SOURCE: REASON"
        const QString status = line.section(QLatin1Char(' '), 0, 0);
        if (status != QStringLiteral("converted") && status != QStringLiteral("failed"))
            continue;
        const QString rest = line.mid(10);
        for (const QString &source : {a, quiet1, b, c, d, quiet2})
            if (rest.startsWith(source + QStringLiteral(" ->")) || rest.startsWith(source + QStringLiteral(": ")))
                lines << status + QLatin1Char(' ') + source;
    }
    EXPECT_EQ(lines, QStringList({QStringLiteral("converted ") + a, QStringLiteral("failed ") + quiet1,
                                  QStringLiteral("converted ") + b, QStringLiteral("converted ") + c,
                                  QStringLiteral("converted ") + d, QStringLiteral("failed ") + quiet2}))
        << text.toStdString();
    const int first = text.indexOf(QStringLiteral("\n  ") + quiet1 + QStringLiteral(": "));
    const int second = text.indexOf(QStringLiteral("\n  ") + quiet2 + QStringLiteral(": "));
    EXPECT_TRUE(text.contains(QStringLiteral("Converted: 4\nFailed: 2\n"))) << text.toStdString();
    EXPECT_GT(first, 0) << text.toStdString();
    EXPECT_GT(second, first) << text.toStdString();
    for (const QString &name : {QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3"), QStringLiteral("d.mp3")})
        EXPECT_TRUE(QFileInfo::exists(out + QLatin1Char('/') + name)) << name.toStdString();
}

} // namespace
