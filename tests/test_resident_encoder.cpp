// The resident encoder: one evc.exe process converting file after file.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "Cores.h"
#include "EncoderService.h"
#include "PartialOutput.h"
#include "ResidentEncoder.h"
#include "ResidentProtocol.h"
#include "TestEnvironment.h"

namespace {

using Request = std::vector<std::string>;

struct RequestCase
{
    const char *name;
    std::string bytes;
    std::vector<Request> requests;
    // The requests end early for a reason, not at their ordinary end.
    bool malformed = false;
};

class RequestReaderTest : public ::testing::TestWithParam<RequestCase> {};

std::string Bytes(std::initializer_list<std::string> fields)
{
    std::string bytes;
    for (const std::string &field : fields)
        bytes += field + '\0';
    return bytes;
}

TEST_P(RequestReaderTest, ReadsTheRequestsUpToTheFirstFault)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string &bytes = GetParam().bytes;
    std::thread writer([fd = fds[1], &bytes] {
        // In small pieces, as a pipe may deliver them.
        for (std::size_t at = 0; at < bytes.size(); at += 3)
            (void)!::write(fd, bytes.data() + at, std::min<std::size_t>(3, bytes.size() - at));
        ::close(fd);
    });
    RequestReader reader(fds[0]);
    std::vector<Request> read;
    // A grant reads as the one field that made it.
    while (const auto message = reader.Next())
        read.push_back(message->MoreThreads > 0 ? Request{"+" + std::to_string(message->MoreThreads)} : message->Arguments);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(read, GetParam().requests);
    EXPECT_EQ(!reader.Problem().empty(), GetParam().malformed) << reader.Problem();
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestReaderTest, ::testing::Values(
    RequestCase{"Nothing", "", {}},
    RequestCase{"TwoRequests", Bytes({"2", "-i", "a b.mp4", "1", "out.mp3"}), {{"-i", "a b.mp4"}, {"out.mp3"}}},
    RequestCase{"EmptyArgumentsAndNone", Bytes({"0", "3", "", "-y", ""}), {{}, {"", "-y", ""}}},
    RequestCase{"CutShort", Bytes({"1", "x", "3", "a"}), {{"x"}}, true},
    RequestCase{"CutInsideAField", Bytes({"1", "x"}) + "2", {{"x"}}, true},
    RequestCase{"CountNotANumber", Bytes({"1", "x", "two", "a", "b"}), {{"x"}}, true},
    RequestCase{"NegativeCount", Bytes({"-1", "x"}), {}, true},
    RequestCase{"TooManyArguments", Bytes({"100000"}), {}, true},
    RequestCase{"GrantsBetweenRequests", Bytes({"1", "a", "+1", "+64", "0"}), {{"a"}, {"+1"}, {"+64"}, {}}},
    RequestCase{"GrantOfNone", Bytes({"1", "a", "+0"}), {{"a"}}, true},
    RequestCase{"GrantBeyondTheMost", Bytes({"+65"}), {}, true},
    RequestCase{"GrantNotANumber", Bytes({"+two"}), {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

// What the program writes to a resident encoder is read back as it was
// written, and a message cut anywhere short waits for the rest.
struct MessageCase { const char *name; EncoderMessage message; };
class EncoderMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(EncoderMessageTest, IsReadBackAsWrittenAndNotBeforeItIsWhole)
{
    const EncoderMessage &written = GetParam().message;
    const std::string one = WriteEncoderMessage(written);
    const std::string two = one + WriteEncoderMessage(written);
    EncoderMessage read;
    std::size_t used = 0;
    std::string problem;
    ASSERT_EQ(ReadEncoderMessage(two, &read, &used, &problem), TMessageRead::Read) << problem;
    EXPECT_EQ(read.Arguments, written.Arguments);
    EXPECT_EQ(read.MoreThreads, written.MoreThreads);
    EXPECT_EQ(used, one.size());
    for (std::size_t cut = 0; cut < one.size(); ++cut)
        EXPECT_EQ(ReadEncoderMessage(std::string_view(one).substr(0, cut), &read, &used, &problem), TMessageRead::NeedMore)
            << cut;
}

INSTANTIATE_TEST_SUITE_P(Messages, EncoderMessageTest, ::testing::Values(
    MessageCase{"NoArguments", {{}, 0}},
    MessageCase{"ACommandLine", {{"-y", "-i", "/clips/a b.mp4", "-acodec", "mp3", "-threads", "3", "/out/a b.mp3"}, 0}},
    MessageCase{"EmptyAndDashArguments", {{"", "-", "--serve", ""}, 0}},
    MessageCase{"BytesThatAreNoUtf8", {{"/clips/\xff\xfe.mp4", "+1"}, 0}},
    MessageCase{"GrantOfOne", {{}, 1}},
    MessageCase{"GrantOfTheMost", {{}, MostEncoderThreads}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StatusLine, GivesBackTheStatusItWasWrittenWith)
{
    for (const int status : {0, 1, 2, OutputNameTakenStatus, 128 + 2, 128 + 15})
        EXPECT_EQ(ReadStatusLine(WriteStatusLine(status)), status) << status;
    // A line without a number is no success.
    EXPECT_EQ(ReadStatusLine("ok\n"), 1);
    EXPECT_EQ(ReadStatusLine("\n"), 1);
}

TEST(RequestReaderLimits, AFieldWithoutEndIsRefusedNotBuffered)
{
    // A stream socket, so that the writer can be told of the reader's end by
    // an error (MSG_NOSIGNAL) instead of a SIGPIPE that would end the test
    // program whenever the writer is still writing at that moment.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread writer([fd = fds[1]] {
        const std::string endless(1024, 'x');
        for (int i = 0; i < 1024; ++i)
            if (::send(fd, endless.data(), endless.size(), MSG_NOSIGNAL) < 0)
                break;
        ::close(fd);
    });
    RequestReader reader(fds[0]);
    EXPECT_FALSE(reader.Next());
    EXPECT_FALSE(reader.Problem().empty());
    ::close(fds[0]);
    writer.join();
}

// "evc.exe --serve" given requests that are not ours says why on standard
// error and exits with 2, the status of a bad command line.
struct MalformedCase { const char *name; std::string bytes; };
class MalformedServeTest : public ProgramFolderTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedServeTest, SaysWhyAndExitsWithTwo)
{
    const QString bytesFile = TempPath(QStringLiteral("requests"));
    QFile file(bytesFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().bytes.data(), static_cast<qint64>(GetParam().bytes.size()));
    file.close();
    QString errors;
    const int code = RunProgram(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --serve <\"$1\" 3>/dev/null"),
                                 AppFolder() + QStringLiteral("evc.exe"), bytesFile},
                                &errors);
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(errors.startsWith(QStringLiteral("evc: malformed request: "))) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Requests, MalformedServeTest, ::testing::Values(
    MalformedCase{"RandomBytes", std::string("\x8f\x01zq\xff\x00\x13\x37", 8)},
    MalformedCase{"CountOverTheLimit", Bytes({"1025"})},
    MalformedCase{"NegativeCount", Bytes({"-3", "a"})},
    MalformedCase{"CutShort", Bytes({"4", "-y", "-i"})}),
    [](const auto &info) { return std::string(info.param.name); });

class ResidentEncoderTest : public ProgramFolderTest
{
protected:
    QString CommandLine(const QString &source, const QString &output, const QString &codec = QStringLiteral("mp3"))
    {
        return AppFolder() + QStringLiteral("evc.exe -y -i \"%1\" -acodec %2 -vn -ab 128 -vol 100 -ac 2 -ar 44100 "
                                            "-ss 00:00:00 -t 2 \"%3\"")
            .arg(source, codec, output);
    }

    // Runs one file; its output goes to m_output.
    bool Convert(TResidentEncoder &encoder, const QString &commandLine)
    {
        m_output.clear();
        return encoder.RunConsoleProgram(commandLine, [this](const QString &chunk) { m_output += chunk; });
    }

    QStringList OutputFolderEntries() const
    {
        return QDir(TempPath(QString())).entryList({QStringLiteral("*.mp3"), QStringLiteral(".*.part")},
                                                   QDir::Files | QDir::Hidden);
    }

    QString m_output;
};

// Waits, without reaping it, until a child of this process has ended.
void WaitUntilEnded(qint64 pid)
{
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

TEST_F(ResidentEncoderTest, ConvertsFileAfterFileInOneProcessEachWithItsOwnStatus)
{
    const QString source = MakeClip({QStringLiteral("resident.mp4"), 2.0, true, false});
    TResidentEncoder encoder;

    ASSERT_TRUE(Convert(encoder, CommandLine(source, TempPath(QStringLiteral("one.mp3")))));
    EXPECT_EQ(encoder.LastExitCode(), 0) << m_output.toStdString();
    const qint64 pid = encoder.LastProcessId();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(m_output.contains(QStringLiteral("time=2.00"))) << m_output.toStdString();

    // A bad command line fails that file alone, with the encoder's message.
    ASSERT_TRUE(Convert(encoder, CommandLine(source, TempPath(QStringLiteral("bad.mp3")), QStringLiteral("nosuch"))));
    EXPECT_EQ(encoder.LastExitCode(), 2);
    EXPECT_TRUE(m_output.startsWith(QStringLiteral("evc: "))) << m_output.toStdString();
    EXPECT_FALSE(m_output.contains(QStringLiteral("time="))) << "another file's reports leaked into this one";

    // A file that cannot be read fails as it would in a process of its own.
    ASSERT_TRUE(Convert(encoder, CommandLine(TempPath(QStringLiteral("missing.mp4")), TempPath(QStringLiteral("m.mp3")))));
    EXPECT_EQ(encoder.LastExitCode(), 1);

    ASSERT_TRUE(Convert(encoder, CommandLine(source, TempPath(QStringLiteral("two.mp3")))));
    EXPECT_EQ(encoder.LastExitCode(), 0) << m_output.toStdString();
    EXPECT_EQ(encoder.LastProcessId(), pid);

    EXPECT_EQ(OutputFolderEntries(), QStringList({QStringLiteral("one.mp3"), QStringLiteral("two.mp3")}));
    for (const QString &name : {QStringLiteral("one.mp3"), QStringLiteral("two.mp3")})
        EXPECT_NEAR(AnalyseAudio(TempPath(name)).DecodedSeconds, 2.0, 0.1) << name.toStdString();
}

TEST_F(ResidentEncoderTest, AnEncoderKilledDuringAFileFailsThatFileAndANewOneTakesTheNext)
{
    const QString fifo = TempPath(QStringLiteral("never.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TResidentEncoder encoder;
    // The encoder waits in opening the pipe until a writer comes: once the
    // writer's open returns, the encoder is surely inside the file.
    std::thread stopper([&encoder, &fifo] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        encoder.TerminateChild();
        if (fd >= 0)
            ::close(fd);
    });
    ASSERT_TRUE(Convert(encoder, CommandLine(fifo, TempPath(QStringLiteral("cut.mp3")))));
    stopper.join();
    EXPECT_EQ(encoder.LastExitCode(), 128 + SIGKILL);
    const qint64 killed = encoder.LastProcessId();

    const QString source = MakeClip({QStringLiteral("resident.mp4"), 2.0, true, false});
    ASSERT_TRUE(Convert(encoder, CommandLine(source, TempPath(QStringLiteral("next.mp3")))));
    EXPECT_EQ(encoder.LastExitCode(), 0) << m_output.toStdString();
    EXPECT_NE(encoder.LastProcessId(), killed);
    EXPECT_EQ(::kill(static_cast<pid_t>(killed), 0), -1) << "the killed encoder was not reaped";
}

// Another program may end every encoder by name while this one is idle.
TEST_F(ResidentEncoderTest, AnIdleEncoderEndedFromOutsideIsReplaced)
{
    const QString source = MakeClip({QStringLiteral("resident.mp4"), 2.0, true, false});
    TResidentEncoder encoder;
    ASSERT_TRUE(Convert(encoder, CommandLine(source, TempPath(QStringLiteral("one.mp3")))));
    const qint64 first = encoder.LastProcessId();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
    WaitUntilEnded(first);

    ASSERT_TRUE(Convert(encoder, CommandLine(source, TempPath(QStringLiteral("two.mp3")))));
    EXPECT_EQ(encoder.LastExitCode(), 0) << m_output.toStdString();
    EXPECT_NE(encoder.LastProcessId(), first);
}

TEST_F(ResidentEncoderTest, AnEncoderThatCannotStartIsReportedAndLeavesNothing)
{
    TResidentEncoder encoder;
    const QString missing = TempPath(QStringLiteral("no-such-folder/evc.exe"));
    EXPECT_FALSE(Convert(encoder, missing + QStringLiteral(" -y -i \"a.mp4\" \"b.mp3\"")));
    EXPECT_FALSE(encoder.LastError().isEmpty());
    EXPECT_EQ(encoder.LastProcessId(), 0);
    EXPECT_FALSE(encoder.TerminateChild());
}

// A stand-in for the encoder that ends without a status line for the file,
// whatever its exit status, has not converted it.
TEST_F(ResidentEncoderTest, AnEncoderEndingWithoutAStatusHasNotReportedTheFile)
{
    const QString standIn = TempPath(QStringLiteral("silent/evc.exe"));
    QDir().mkpath(TempPath(QStringLiteral("silent")));
    QFile script(standIn);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TResidentEncoder encoder;
    ASSERT_TRUE(Convert(encoder, standIn + QStringLiteral(" -y -i \"a.mp4\" \"b.mp3\"")));
    EXPECT_FALSE(encoder.LastStatusReported());
    EXPECT_EQ(encoder.LastExitCode(), 0);

    const QString source = MakeClip({QStringLiteral("resident.mp4"), 2.0, true, false});
    ASSERT_TRUE(Convert(encoder, CommandLine(source, TempPath(QStringLiteral("one.mp3")))));
    EXPECT_TRUE(encoder.LastStatusReported());
    EXPECT_EQ(encoder.LastExitCode(), 0);
}

TEST_F(ResidentEncoderTest, AnIdleEncoderEndsWithItsOwner)
{
    const QString source = MakeClip({QStringLiteral("resident.mp4"), 2.0, true, false});
    qint64 pid = 0;
    {
        TResidentEncoder encoder;
        ASSERT_TRUE(Convert(encoder, CommandLine(source, TempPath(QStringLiteral("one.mp3")))));
        pid = encoder.LastProcessId();
    }
    // Ended and reaped: not even a zombie is left.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
}

// A file given more threads while it converts takes them and makes the same
// bytes; once it has ended there is nothing to grant to.
TEST_F(ResidentEncoderTest, AFileGrantedThreadsWhileItConvertsGivesTheSameBytes)
{
    const QString source = MakeClip({QStringLiteral("granted.mp4"), 6.0, true, false});
    const QString options = QStringLiteral(" -threads 1 -chunk 0.5");
    QString plain = CommandLine(source, TempPath(QStringLiteral("plain.mp3")));
    plain.insert(plain.indexOf(QStringLiteral(" -y")), options);
    QString granted = CommandLine(source, TempPath(QStringLiteral("granted.mp3")));
    granted.insert(granted.indexOf(QStringLiteral(" -y")), options);

    TResidentEncoder encoder;
    bool grantTaken = false;
    m_output.clear();
    ASSERT_TRUE(encoder.RunConsoleProgram(granted, [&](const QString &chunk) {
        m_output += chunk;
        if (!grantTaken)
            grantTaken = encoder.GrantThreads(1);
    }));
    EXPECT_EQ(encoder.LastExitCode(), 0) << m_output.toStdString();
    EXPECT_TRUE(grantTaken);
    EXPECT_FALSE(encoder.GrantThreads(1));

    ASSERT_TRUE(Convert(encoder, plain));
    EXPECT_EQ(encoder.LastExitCode(), 0) << m_output.toStdString();
    QFile one(TempPath(QStringLiteral("plain.mp3")));
    QFile two(TempPath(QStringLiteral("granted.mp3")));
    ASSERT_TRUE(one.open(QIODevice::ReadOnly) && two.open(QIODevice::ReadOnly));
    const QByteArray bytes = one.readAll();
    EXPECT_FALSE(bytes.isEmpty());
    EXPECT_TRUE(bytes == two.readAll());
}

} // namespace
