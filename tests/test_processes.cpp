// The console runner, encoder process control and the system actions.
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <cerrno>
#include <csignal>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "AdvanceSystem.h"
#include "FakePlatform.h"
#include "FuncObjects.h"
#include "ProcessTable.h"
#include "TestEnvironment.h"
#include "Unit_CommonLib.h"

// Runs a helper program through TAdvanceSystem::RunConsoleProgram and checks how output arrives in
// chunks, the pause after each chunk, the working folder, the exit code, and that no descriptors,
// zombies or processor time are wasted. It then copies the helper under an encoder's name and
// checks that TCommonLib finds, kills and stops only this process's own encoders, including one a
// thread keeps restarting. Last, it checks output-folder choice and machine actions through
// FakePlatform. FakePlatform records pauses, messages and folder answers shared by all tests, and
// LogMessages gathers the library's log lines; the environ declaration feeds posix_spawn.
extern char **environ;

namespace {

QString Helper()
{
    return QStringLiteral(HELPER_DIR "/console_helper");
}

// Only ever compared with another count taken the same way, so any descriptor the listing itself
// holds open appears on both sides.
int OpenDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

// Adds user and system time with microseconds scaled to seconds: 1 s 250000 µs user plus 0 s 50000
// µs system gives 1.3.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

class RunnerTest : public ProgramFolderTest
{
protected:
    // Runs the helper with its arguments and collects the chunks delivered.
    QStringList Run(const QString &arguments, bool *started = nullptr)
    {
        // Each call uses a fresh runner, so nothing carries over from one run to the next but
        // m_exitCode.
        QStringList chunks;
        TAdvanceSystem runner;
        const bool ok = runner.RunConsoleProgram(Helper() + QLatin1Char(' ') + arguments,
                                                 [&chunks](const QString &chunk) { chunks << chunk; });
        if (started)
            *started = ok;
        // Read after every run, whether or not the program started, so a test sees the latest
        // run's code.
        m_exitCode = runner.LastExitCode();
        return chunks;
    }
    // Stays -1 until the first Run.
    int m_exitCode = -1;
};

// The helper's argument string and the exact chunks the callback must receive, in order.
struct ChunkCase { const char *arguments; QStringList chunks; };

class ChunkRulesTest : public RunnerTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkRulesTest, DeliversChunksByTheRules)
{
    bool started = false;
    EXPECT_EQ(Run(QString::fromUtf8(GetParam().arguments), &started), GetParam().chunks);
    EXPECT_TRUE(started);
}

// As these cases expect, a chunk holds at most 1023 characters: 2046 bytes arrive as one
// 1023-character chunk, and 1500 bytes of 'z' arrive as 477 (1500 − 1023) characters. Output
// written to standard error comes through the same callback as standard output.
INSTANTIATE_TEST_SUITE_P(Rules, ChunkRulesTest, ::testing::Values(
    ChunkCase{"none", {}},
    ChunkCase{"bytes 1023", {QString(1023, QLatin1Char('a'))}},
    ChunkCase{"bytes 2046", {QString(1023, QLatin1Char('a'))}},
    ChunkCase{"bytes 1500 z", {QString(477, QLatin1Char('z'))}},
    ChunkCase{"nul", {QStringLiteral("abc")}},
    ChunkCase{"stderr \"to the same channel\"", {QStringLiteral("to the same channel")}}));

TEST_F(RunnerTest, EveryChunkIsFollowedByTheFixedPause)
{
    // Three ticks 150 ms apart must come as three separate chunks.
    const QStringList chunks = Run(QStringLiteral("ticks 3 150"));
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks.join(QString()), QStringLiteral("tick 0\ntick 1\ntick 2\n"));
    // The 500 ms pauses are recorded by the fake platform rather than slept, so the test stays
    // fast.
    EXPECT_EQ(FakePlatform().Pauses, QList<int>({500, 500, 500}));
}

TEST_F(RunnerTest, TheChildRunsInTheProgramFolderWithAQuietStandardInput)
{
    // Compared with the canonical path because the child reports its resolved working folder.
    EXPECT_EQ(Run(QStringLiteral("cwd")), QStringList({QDir(AppFolder()).canonicalPath()}));
    EXPECT_EQ(Run(QStringLiteral("stdin")), QStringList({QStringLiteral("open-quiet")}));
}

TEST_F(RunnerTest, ExitCodeIsKept)
{
    // Checked twice so a failing code from one run is not kept by the next: 3, then 0.
    Run(QStringLiteral("exit 3"));
    EXPECT_EQ(m_exitCode, 3);
    Run(QStringLiteral("none"));
    EXPECT_EQ(m_exitCode, 0);
}

TEST_F(RunnerTest, AProgramThatCannotStartGivesFalseAndLeaksNothing)
{
    // A successful run first opens whatever descriptors the library opens once, so only per-run
    // leaks change the count.
    Run(QStringLiteral("none"));  // let lazily opened descriptors settle first
    const int before = OpenDescriptors();
    int calls = 0;
    TAdvanceSystem runner;
    // A missing program, an empty command and a blank command must all fail before the callback is
    // ever called.
    EXPECT_FALSE(runner.RunConsoleProgram(QStringLiteral("/no/such/program -x"), [&](const QString &) { ++calls; }));
    EXPECT_FALSE(runner.RunConsoleProgram(QString(), [&](const QString &) { ++calls; }));
    EXPECT_FALSE(runner.RunConsoleProgram(QStringLiteral("   "), [&](const QString &) { ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(OpenDescriptors(), before);
    // A successful run after the failures must also leave the count unchanged.
    Run(QStringLiteral("bytes 10"));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(RunnerTest, NoZombieIsLeftBehind)
{
    Run(QStringLiteral("bytes 5"));
    // Every child was reaped: there is none left to collect.
    errno = 0;
    // With WNOHANG, -1 with ECHILD comes only when the process has no children at all; an unreaped
    // child would give 0 or its pid.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(RunnerTest, WaitingForAQuietChildUsesNoProcessor)
{
    const double before = CpuSeconds();
    // The helper sleeps two seconds; under 0.2 s of processor time means the runner blocks instead
    // of polling.
    Run(QStringLiteral("sleep 2000"));
    EXPECT_LT(CpuSeconds() - before, 0.2);
}

TEST_F(RunnerTest, TheWindowsAnswerWhileTheChildIsQuiet)
{
    // A handler run during the quiet spell ends the child, as Stop does; the
    // run then returns without waiting for the child's own end.
    SKIP_WITHOUT_OWN_PID_NAMESPACE();
    bool handled = false;
    // Fires only if the runner keeps processing Qt events while it waits for output.
    QTimer::singleShot(50, [&] {
        handled = true;
        TCommonLib(AppFolder()).KillProcessByName(QStringLiteral("console_helper"));
    });
    EXPECT_TRUE(Run(QStringLiteral("sleep 5000")).isEmpty());
    EXPECT_TRUE(handled);
    // The runner reports a signal death as 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(m_exitCode, 128 + SIGKILL);
}

// --- Encoder process control -------------------------------------------------

// True once the process has ended (it may have been noticed already while
// the code under test processed events).
bool Ended(QProcess *process)
{
    // The state check comes first, so an end already noticed returns at once; otherwise this waits
    // up to 30 seconds.
    return process->state() == QProcess::NotRunning || process->waitForFinished(30000);
}

// A sleeping helper under the encoder's name, started apart from the runner.
class ProcessControlTest : public ProgramFolderTest
{
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // These tests look processes up by name, so they run only where the macro lets them.
        SKIP_WITHOUT_OWN_PID_NAMESPACE();
    }
    QProcess *StartFakeEncoder(const QString &name = QStringLiteral("evc.exe"))
    {
        // The copy is made once per name; QFile::copy would not overwrite an existing file anyway.
        const QString path = m_work.filePath(name);
        if (!QFile::exists(path))
            QFile::copy(Helper(), path);
        auto *process = new QProcess;
        // Kept in m_processes so TearDown ends every started helper even when an expectation
        // fails.
        m_processes.emplace_back(process);
        process->start(path, {QStringLiteral("sleep"), QStringLiteral("30000")});
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }
    void TearDown() override
    {
        // Each helper is killed and waited for before the base fixture tears down.
        for (auto &process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
        ProgramFolderTest::TearDown();
    }
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(ProcessControlTest, FindsEncodersByNameIgnoringCase)
{
    const TCommonLib lib(AppFolder());
    // Before any encoder runs, both lookups give 0 and together leave a single log line.
    EXPECT_EQ(SysFunc->FindProcessID(QStringLiteral("evc.exe")), 0);
    EXPECT_EQ(lib.GetProcessIdByName(QStringLiteral("evc.exe")), 0);
    EXPECT_EQ(LogMessages(), QStringList({QStringLiteral("Get Process id error.")}));
    QProcess *encoder = StartFakeEncoder();
    // The name given in upper or mixed case still matches the running evc.exe.
    EXPECT_EQ(SysFunc->FindProcessID(QStringLiteral("EVC.EXE")), encoder->processId());
    EXPECT_EQ(lib.GetProcessIdByName(QStringLiteral("Evc.Exe")), encoder->processId());
    // A successful lookup adds nothing to the log.
    EXPECT_EQ(LogMessages().size(), 1);
}

TEST_F(ProcessControlTest, KillByNameEndsEveryProcessOfThatName)
{
    const TCommonLib lib(AppFolder());
    QProcess *first = StartFakeEncoder();
    QProcess *second = StartFakeEncoder();
    QProcess *other = StartFakeEncoder(QStringLiteral("other.exe"));
    // Both evc.exe copies must end while other.exe keeps running.
    EXPECT_TRUE(lib.KillProcessByName(QStringLiteral("EVC.exe")));
    EXPECT_TRUE(Ended(first));
    EXPECT_TRUE(Ended(second));
    EXPECT_EQ(other->state(), QProcess::Running);
    // With none left, the second kill returns false and logs once.
    EXPECT_FALSE(lib.KillProcessByName(QStringLiteral("evc.exe")));
    EXPECT_EQ(LogMessages(), QStringList({QStringLiteral("Terminate process error.")}));
}

TEST_F(ProcessControlTest, StopEncoderReturnsWhenNoneIsLeft)
{
    const TCommonLib lib(AppFolder());
    QProcess *encoder = StartFakeEncoder();
    // StopEncoder is given the full path yet looks the encoder up by its file name.
    EXPECT_TRUE(lib.StopEncoder(AppFolder() + QStringLiteral("evc.exe")));
    EXPECT_TRUE(Ended(encoder));
    EXPECT_EQ(SysFunc->FindProcessID(QStringLiteral("evc.exe")), 0);
    const QStringList log = LogMessages();
    // Two failed lookups are expected, one per loop of StopEncoder, as the test further down also
    // checks.
    EXPECT_EQ(log.count(QStringLiteral("Get Process id error.")), 2);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

// An encoder of this program's own that keeps coming back: a thread of the
// test starts it again each time it ends, so each one is a child of this
// process, as the window's encoders are.
class OwnRespawner
{
public:
    // The helper is started with the arguments sleep 30000, and a new copy replaces it each time
    // it ends.
    explicit OwnRespawner(const QString &program)
        : m_program(QFile::encodeName(program))
    {
        m_thread = std::thread([this] {
            for (;;) {
                pid_t pid = 0;
                {
                    // Spawning under the lock means the destructor never misses a pid: it is
                    // either set before the destructor locks, or m_stop is seen first.
                    const std::lock_guard<std::mutex> lock(m_lock);
                    if (m_stop)
                        return;
                    // posix_spawn wants non-const argument strings, so the literals are copied
                    // into local arrays.
                    char sleepWord[] = "sleep", duration[] = "30000";
                    char *argv[] = {m_program.data(), sleepWord, duration, nullptr};
                    // If spawning fails the thread ends, and the destructor's join returns at
                    // once.
                    if (::posix_spawn(&pid, m_program.constData(), nullptr, nullptr, argv, environ) != 0)
                        return;
                    m_pid = pid;
                }
                // Waiting happens outside the lock so the destructor can take it; waits
                // interrupted by a signal are retried.
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
        });
    }
    // m_stop is set before the kill, so the thread, woken by its child's death, returns instead of
    // starting another.
    ~OwnRespawner()
    {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
            if (m_pid > 0)
                ::kill(m_pid, SIGKILL);
        }
        m_thread.join();
    }

private:
    QByteArray m_program;
    std::mutex m_lock;
    bool m_stop = false;
    pid_t m_pid = 0;
    std::thread m_thread;
};

TEST_F(ProcessControlTest, AnEncoderThatKeepsComingBackIsGivenUpWithAWarning)
{
    const QString encoder = m_work.filePath(QStringLiteral("evc.exe"));
    QFile::copy(Helper(), encoder);
    {
        OwnRespawner respawner(encoder);
        qint64 latest = 0;
        // Waits for the first copy so the stop begins with an encoder running.
        while ((latest = SysFunc->FindProcessID(QStringLiteral("evc.exe"))) == 0)
            QThread::msleep(10);

        // Each pause lasts until a new encoder has come back in place of the
        // one just ended, however long that takes on a busy machine.
        FakePlatform().OnPause = [&latest](int milliseconds) {
            const QDeadlineTimer deadline(30000);
            // Only the 100 ms pauses of StopEncoder's retries wait, for up to 30 s, until a
            // different pid shows up; other pauses return at once.
            while (milliseconds == 100 && !deadline.hasExpired()) {
                const qint64 now = SysFunc->FindProcessID(QStringLiteral("evc.exe"));
                if (now != 0 && now != latest) {
                    latest = now;
                    return;
                }
                QThread::msleep(5);
            }
        };
        const TCommonLib lib(AppFolder());
        EXPECT_FALSE(lib.StopEncoder(encoder));
        // StopEncoder gives up after 50 retries, each followed by a 100 ms pause, then shows one
        // warning.
        EXPECT_EQ(FakePlatform().Pauses.count(100), 50);
        ASSERT_EQ(FakePlatform().Messages.size(), 1);
        EXPECT_EQ(FakePlatform().Messages[0].Kind, TPlatformLayer::MessageKind::Warning);
        EXPECT_TRUE(FakePlatform().Messages[0].Text.startsWith(QStringLiteral("The encoder could not be stopped.")));
        // Cleared before the respawner ends so later pauses do not wait on encoders.
        FakePlatform().OnPause = nullptr;
    }
    FakePlatform().Messages.clear();
    // Once the respawner is gone and has killed its last child, a stop succeeds.
    EXPECT_TRUE(TCommonLib(AppFolder()).StopEncoder(encoder));
}

// Another program's encoder (here a child of another process) is never
// found, waited for or stopped.
TEST_F(ProcessControlTest, AnotherProgramsEncoderIsNeverFoundOrStopped)
{
    const QString encoder = m_work.filePath(QStringLiteral("evc.exe"));
    QFile::copy(Helper(), encoder);
    QProcess other;
    // The helper in respawn mode keeps its own evc.exe child, a grandchild of this process.
    other.start(Helper(), {QStringLiteral("respawn"), encoder});
    ASSERT_TRUE(other.waitForStarted());
    // Counts every evc.exe in the snapshot, whoever its parent is.
    const auto strangers = [] {
        int count = 0;
        for (const TProcessEntry &entry : SnapshotProcesses())
            count += entry.ExeFile == QLatin1String("evc.exe") ? 1 : 0;
        return count;
    };
    // Waits until the other program's encoder is running.
    while (strangers() == 0)
        QThread::msleep(10);

    const TCommonLib lib(AppFolder());
    EXPECT_EQ(SysFunc->FindProcessID(QStringLiteral("evc.exe")), 0);
    EXPECT_EQ(lib.GetProcessIdByName(QStringLiteral("evc.exe")), 0);
    EXPECT_FALSE(lib.KillProcessByName(QStringLiteral("evc.exe")));
    // StopEncoder succeeds without a single pause because it sees no encoder of its own.
    EXPECT_TRUE(lib.StopEncoder(encoder));
    EXPECT_TRUE(FakePlatform().Pauses.isEmpty());
    EXPECT_EQ(strangers(), 1);
    // Its encoder, orphaned, would come to this process (the first of its
    // namespace): it is ended and reaped here.
    qint64 orphan = 0;
    // The orphan is found while its parent still lives, since the parent pid changes once the
    // parent is killed.
    for (const TProcessEntry &entry : SnapshotProcesses())
        if (entry.ExeFile == QLatin1String("evc.exe") && entry.ParentPid == other.processId())
            orphan = entry.Pid;
    other.kill();
    other.waitForFinished();
    if (orphan > 0) {
        ::kill(static_cast<pid_t>(orphan), SIGKILL);
        ::waitpid(static_cast<pid_t>(orphan), nullptr, 0);
    }
}

// Children started by any thread of the program are its own: the window's
// and a resident encoder's runs may come from different threads.
TEST(OwnChildren, AreFoundWhicheverThreadStartedThem)
{
    const QByteArray helper = QFile::encodeName(Helper());
    // Both spawns use the same helper and arguments; the const_cast only meets posix_spawn's
    // non-const argv type.
    const auto spawn = [&helper] {
        char *argv[] = {const_cast<char *>(helper.constData()), const_cast<char *>("sleep"),
                        const_cast<char *>("30000"), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        return static_cast<qint64>(pid);
    };
    const qint64 fromMain = spawn();
    std::atomic<qint64> fromThread{0};
    std::mutex lock;
    // Held by the main thread so the starter blocks on it after spawning and stays alive during
    // the snapshot.
    lock.lock();
    // The starting thread lives on while the children are looked for: a
    // thread's children pass to another thread of the program when it ends.
    std::thread starter([&] {
        const qint64 pid = spawn();
        // A failed spawn is stored as -1 so the wait below still ends.
        fromThread = pid > 0 ? pid : -1;
        const std::lock_guard<std::mutex> held(lock);
    });
    while (fromThread == 0)
        QThread::msleep(1);

    QList<qint64> found;
    for (const TProcessEntry &entry : SnapshotOwnChildren()) {
        found << entry.Pid;
        // Each entry must name this process as its parent, whichever thread spawned it.
        EXPECT_EQ(entry.ParentPid, ::getpid());
    }
    lock.unlock();
    starter.join();
    EXPECT_TRUE(found.contains(fromMain));
    EXPECT_TRUE(found.contains(fromThread));
    // Only a child that was started is signalled: 0 or -1 would reach a
    // whole process group or every process.
    for (const qint64 pid : {fromMain, fromThread.load()}) {
        if (pid <= 0)
            continue;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
    }
    // Placed after the cleanup so a failed spawn does not leave the other child running.
    ASSERT_GT(fromMain, 0);
    ASSERT_GT(fromThread.load(), 0);
    // After reaping, the main thread's child must no longer be listed.
    for (const TProcessEntry &entry : SnapshotOwnChildren())
        EXPECT_NE(entry.Pid, fromMain);
}

TEST_F(ProcessControlTest, StopWithNoEncoderRunningLogsOncePerLoop)
{
    const TCommonLib lib(AppFolder());
    EXPECT_TRUE(lib.StopEncoder(AppFolder() + QStringLiteral("evc.exe")));
    // With no encoder at all, StopEncoder still succeeds, logging once for each of its two lookup
    // loops.
    EXPECT_EQ(LogMessages(), QStringList({QStringLiteral("Get Process id error."), QStringLiteral("Get Process id error.")}));
}

TEST_F(ProcessControlTest, TheRunnerReturnsWhenItsEncoderIsStoppedFromTheCallback)
{
    const QString encoder = AppFolder() + QStringLiteral("evc.exe");
    // Removed first because QFile::copy does not replace an existing file.
    QFile::remove(encoder);
    ASSERT_TRUE(QFile::copy(Helper(), encoder));
    const TCommonLib lib(AppFolder());
    TAdvanceSystem runner;
    int chunks = 0;
    const bool ran = runner.RunConsoleProgram(encoder + QStringLiteral(" ticks 100 50"), [&](const QString &) {
        // The second chunk stops the encoder from inside the callback, while the runner is still
        // reading its output.
        if (++chunks == 2)
            lib.StopEncoder(encoder);
    });
    EXPECT_TRUE(ran);
    // The helper would send 100 ticks; fewer than 10 shows the run ended soon after the stop.
    EXPECT_LT(chunks, 10);
    EXPECT_NE(runner.LastExitCode(), 0);
    EXPECT_EQ(SysFunc->FindProcessID(QStringLiteral("evc.exe")), 0);
}

TEST_F(ProcessControlTest, PrivilegesNeedNothingOnThisPlatform)
{
    const TCommonLib lib(AppFolder());
    // On this platform no privilege is needed, so both checks report success.
    EXPECT_TRUE(lib.EnableDebugPrivilege());
    EXPECT_TRUE(IsWinNT());
}

// --- System actions --------------------------------------------------------------

class SystemActionsTest : public ProgramFolderTest
{
protected:
    // Built with an empty program folder, since these actions never use it.
    TCommonLib m_lib{QString()};
};

TEST_F(SystemActionsTest, CancelKeepsTheCurrentFolderAndCreatesIt)
{
    const QString current = TempPath(QStringLiteral("current/deeper"));
    // No folder answer is queued, so the dialog counts as cancelled; the current folder is
    // returned and created with all its parents.
    EXPECT_EQ(m_lib.ChooseOutputFolder(current), current);
    EXPECT_TRUE(QDir(current).exists());
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

TEST_F(SystemActionsTest, AnInvalidChoiceWarnsAndKeepsTheCurrentFolder)
{
    // The folder answer is a path that does not exist.
    FakePlatform().DirectoryAnswers.push_back(TempPath(QStringLiteral("not-there")));
    EXPECT_EQ(m_lib.ChooseOutputFolder(TempPath(QStringLiteral("current"))), TempPath(QStringLiteral("current")));
    EXPECT_EQ(FakePlatform().MessageTexts(), QStringList({QStringLiteral("The path is invalid.")}));
}

TEST_F(SystemActionsTest, AReadOnlyChoiceWarnsAndKeepsTheCurrentFolder)
{
    // Not even root may create folders in /proc.
    FakePlatform().DirectoryAnswers.push_back(QStringLiteral("/proc"));
    EXPECT_EQ(m_lib.ChooseOutputFolder(TempPath(QStringLiteral("current"))), TempPath(QStringLiteral("current")));
    EXPECT_EQ(FakePlatform().MessageTexts(), QStringList({QStringLiteral("This is a read-only path.")}));
    EXPECT_EQ(FakePlatform().Messages[0].Kind, TPlatformLayer::MessageKind::Warning);
}

TEST_F(SystemActionsTest, AWritableChoiceIsTakenAndItsOwnTestFolderIsLeftAlone)
{
    const QString chosen = TempPath(QStringLiteral("chosen folder"));
    QDir().mkpath(chosen + QStringLiteral("/test"));
    FakePlatform().DirectoryAnswers.push_back(chosen);
    EXPECT_EQ(m_lib.ChooseOutputFolder(TempPath(QStringLiteral("current"))), chosen);
    EXPECT_TRUE(QDir(chosen + QStringLiteral("/test")).exists());
    // Only the already-present test folder may remain, so checking writability leaves nothing
    // behind and does not remove that folder.
    EXPECT_EQ(QDir(chosen).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({QStringLiteral("test")}));
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

TEST_F(SystemActionsTest, MachineActionsGoThroughTheReplaceableLayer)
{
    // A path with spaces and quotes must reach the platform layer unchanged.
    m_lib.OpenFolderInExplorer(QStringLiteral("/out put/with \"quotes\"/"));
    m_lib.ShutdownComputer();
    m_lib.TrimWorkingSet();
    EXPECT_EQ(FakePlatform().OpenedFolders, QStringList({QStringLiteral("/out put/with \"quotes\"/")}));
    EXPECT_EQ(FakePlatform().PowerOffs, 1);
}

} // namespace
