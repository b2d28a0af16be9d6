#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>

#include <QString>
#include <QStringList>

// Receives one chunk of a console program's output.
using TConsoleOutputProc = std::function<void(const QString &chunk)>;

// What runs console programs for the program: each call runs one command
// line to its end and hands the output, chunk by chunk, to a callback.
class TConsoleRunner
{
public:
    virtual ~TConsoleRunner() = default;

    // True when the program was started and has ended; false when it could
    // not be started (then the callback is never called).
    virtual bool RunConsoleProgram(const QString &commandLine, const TConsoleOutputProc &onOutput) = 0;

    // Ends the program this runner started, if it still runs; callable from
    // any thread. It never signals a process this runner did not start: the
    // id is forgotten, under the same lock, when the child is reaped.
    bool TerminateChild();

    // The exit status of the last program run: its exit code, or 128 plus
    // the signal that ended it; -1 when none ran.
    int LastExitCode() const { return m_lastExitCode; }
    // Why the last program could not be started; empty when it started.
    const QString &LastError() const { return m_lastError; }
    // The process id of the last program started; 0 when none started.
    qint64 LastProcessId() const { return m_lastProcessId; }
    // False when the last program ended without reporting how its work
    // ended (a resident encoder that gave no status line for its file);
    // its exit status then says nothing about the file.
    bool LastStatusReported() const { return m_lastStatusReported; }

protected:
    // Forgets the last run and splits the command line; empty, with the
    // reason kept, when it names no program.
    QStringList BeginRun(const QString &commandLine);

    // Starts arguments[0], looked up as written (a path, or a name on PATH),
    // in the program's folder, with standard input on inputFd, standard
    // output and standard error on outputFd and, when statusFd is given, that
    // descriptor where a resident encoder writes its status lines
    // (ResidentStatusFd). Returns its process id; 0, with the reason kept,
    // when it could not be started.
    pid_t StartInProgramFolder(const QStringList &arguments, int inputFd, int outputFd, int statusFd = -1);

    int m_lastExitCode = -1;
    qint64 m_lastProcessId = 0;
    bool m_lastStatusReported = true;
    QString m_lastError;
    // The running child's id, 0 once it is reaped or before one starts;
    // guarded by m_childLock.
    std::mutex m_childLock;
    pid_t m_childPid = 0;
};

// Runs one console program per call. The program runs in the program's
// folder with standard output and standard error on one pipe and a standard
// input that never delivers data. No shell is involved. While the program
// writes nothing, the application's pending events run (on its thread), so
// that its windows keep answering for the whole run.
class TAdvanceSystem final : public TConsoleRunner
{
public:
    bool RunConsoleProgram(const QString &commandLine, const TConsoleOutputProc &onOutput) override;

    // The runner waits a fixed time after each output chunk, which paces the
    // progress display. When set, that wait ends as soon as the program
    // ends, so the caller learns of the end at once.
    void SetPauseEndsWithProgram(bool ends) { m_pauseEndsWithProgram = ends; }

private:
    bool m_pauseEndsWithProgram = false;
};

// True on the platforms of the NT family; Linux counts as one.
bool IsWinNT();

// Splits a command line into arguments: blanks and tabs separate, double
// quotes group, and inside quotes a backslash escapes '"' and '\'. The first
// argument is the program exactly as written: a path that holds a blank, a
// tab or a quote is quoted by whoever forms the line, so no part of it can
// be taken for another program.
QStringList SplitCommandLine(const QString &commandLine);
// Why a program could not be started, from the error of the start: the
// program is missing, is not executable, or the system's error text.
QString StartFailureText(const QString &program, int failure);
// Why the encoder at its path could not be started: missing, not
// executable, or else what the runner saw.
QString EncoderStartFailure(const QString &encoderPath, const QString &runnerError);
