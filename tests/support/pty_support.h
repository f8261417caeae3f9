#pragma once

// End-to-end runs through the real serial transport against airdeck-sim on a pseudo-terminal.
//
// libserialport refuses pseudo-terminals; the test-only shim (libairdeck_pty_shim, named by the
// environment variable AIRDECK_PTY_SHIM) makes it accept them, but only when it is preloaded into
// the process that calls libserialport. preloadPtyShim() therefore executes the current program
// again with LD_PRELOAD set, once, at the start of main().
//
// Header-only: used by test suites and by the benchmarks.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define AIRDECK_PTY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AIRDECK_PTY_ASAN 1
#endif
#endif

// Whether the shim is loaded in this process (it exports a marker).
inline bool ptyShimActive()
{
    return dlsym(RTLD_DEFAULT, "airdeck_pty_shim_active") != nullptr;
}

// Appends an option to ASAN_OPTIONS-style text.
inline std::string withAsanLinkOrderCheckOff(const char *options)
{
    std::string text = options ? options : "";
    if (text.find("verify_asan_link_order") == std::string::npos) {
        if (!text.empty()) {
            text += ':';
        }
        text += "verify_asan_link_order=0";
    }
    return text;
}

// Call first in main(). When AIRDECK_PTY_SHIM names the shim and it is not loaded yet, the program
// is executed again with the shim preloaded; this happens once (AIRDECK_PTY_SHIM_TRIED marks it).
// Returns whether the shim is active; false when it cannot be (the pty cases then skip).
inline bool preloadPtyShim(char **argv)
{
    if (ptyShimActive()) {
        return true;
    }
    const char *shim = std::getenv("AIRDECK_PTY_SHIM");
    if (!shim || !*shim || ::access(shim, R_OK) != 0 || std::getenv("AIRDECK_PTY_SHIM_TRIED")) {
        return false;
    }
    ::setenv("AIRDECK_PTY_SHIM_TRIED", "1", 1);
    // After anything preloaded already (a sanitizer runtime must stay first).
    std::string preload;
    if (const char *old = std::getenv("LD_PRELOAD"); old && *old) {
        preload = std::string(old) + ':';
    }
    preload += shim;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
#ifdef AIRDECK_PTY_ASAN
    // The sanitizer runtime would otherwise refuse a library preloaded before it.
    ::setenv("ASAN_OPTIONS", withAsanLinkOrderCheckOff(std::getenv("ASAN_OPTIONS")).c_str(), 1);
#endif
    ::execv("/proc/self/exe", argv);
    return false; // exec failed: go on without the shim
}

// The environment for a child program. Without the shim unless asked for: a child that opens the
// terminal through libserialport itself (the CLI) needs it preloaded too.
inline QProcessEnvironment ptyChildEnvironment(bool withShim)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.remove(QStringLiteral("AIRDECK_PTY_SHIM_TRIED"));
    if (withShim) {
        const QString shim = env.value(QStringLiteral("AIRDECK_PTY_SHIM"));
        if (!shim.isEmpty()) {
            env.insert(QStringLiteral("LD_PRELOAD"), shim);
#ifdef AIRDECK_PTY_ASAN
            const QByteArray options = env.value(QStringLiteral("ASAN_OPTIONS")).toLocal8Bit();
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       QString::fromStdString(withAsanLinkOrderCheckOff(options.constData())));
#endif
        }
    }
    return env;
}

// airdeck-sim --pty as a child process: started with extra options, it prints the terminal's
// path, which path() returns. Stopped with SIGTERM (then SIGKILL) when destroyed.
class PtySimulator {
public:
    PtySimulator() = default;
    PtySimulator(const PtySimulator &) = delete;
    PtySimulator &operator=(const PtySimulator &) = delete;
    ~PtySimulator() { stop(); }

    // The program, from AIRDECK_SIM_BIN.
    static QString program() { return qEnvironmentVariable("AIRDECK_SIM_BIN"); }

    bool start(const QStringList &options, QString *errorMessage = nullptr, int limitMs = 15000)
    {
        stop();
        _error.clear();
        _path.clear();
        if (program().isEmpty()) {
            return fail(QStringLiteral("AIRDECK_SIM_BIN is not set"), errorMessage);
        }
        _process.setProcessEnvironment(ptyChildEnvironment(false));
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start(program(), QStringList{QStringLiteral("--pty")} + options);
        if (!_process.waitForStarted(limitMs)) {
            return fail(QStringLiteral("cannot start %1: %2").arg(program(), _process.errorString()), errorMessage);
        }
        QDeadlineTimer deadline(limitMs);
        QByteArray out;
        while (!out.contains('\n')) {
            if (deadline.hasExpired() || _process.state() != QProcess::Running) {
                return fail(QStringLiteral("airdeck-sim printed no terminal path: ") +
                                QString::fromLocal8Bit(_process.readAllStandardError()),
                            errorMessage);
            }
            _process.waitForReadyRead(50);
            out += _process.readAllStandardOutput();
        }
        _path = QString::fromLocal8Bit(out.left(out.indexOf('\n'))).trimmed();
        return true;
    }

    QString path() const { return _path; }
    QProcess &process() { return _process; }

    // Ends the simulator: the terminal closes, as if the adapter were pulled.
    void stop()
    {
        if (_process.state() == QProcess::NotRunning) {
            return;
        }
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

private:
    bool fail(const QString &message, QString *errorMessage)
    {
        _error = message;
        if (errorMessage) {
            *errorMessage = message;
        }
        stop();
        return false;
    }

    QProcess _process;
    QString _path;
    QString _error;
};
