#pragma once

// Runs the built airdeck-cli (path in AIRDECK_CLI_BIN) as a user would and collects what it did.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    QStringList errLines() const { return QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList outLines() const { return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    // stdout as one JSON object; empty (and a warning) when it is not one.
    QJsonObject json() const
    {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            qWarning("not one JSON object (%s): %s", qPrintable(error.errorString()), out.constData());
            return {};
        }
        return doc.object();
    }
};

// Waits for a started airdeck-cli and collects what it did (killed after limitMs).
inline CliRun finishCliProcess(QProcess &process, int limitMs = 120000)
{
    CliRun run;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished();
        qWarning("airdeck-cli did not finish");
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

inline CliRun runCliProcess(const QStringList &args, const QProcessEnvironment &environment, int limitMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("AIRDECK_CLI_BIN"), args);
    if (!process.waitForStarted(15000)) {
        qWarning("cannot start airdeck-cli: %s", qPrintable(process.errorString()));
        return CliRun();
    }
    return finishCliProcess(process, limitMs);
}

inline CliRun runCli(const QStringList &args)
{
    return runCliProcess(args, QProcessEnvironment::systemEnvironment());
}
