// Refused requests of signed-in users in the activity log, without letting a
// loop fill the disk. A kind of refusal is one user's, for one thing asked,
// for one reason (the role, the token, the origin). Of each kind the first
// refusal is written at once; those that follow within a minute of a written
// line are counted, and their count is written as one line when that minute
// ends, or earlier when the counts must not wait (stop, SIGTERM, the log
// moving: flush()). So a kind takes at most one line a minute, and the
// counts of its lines add up to its refusals.
#pragma once

#include "web/activitylog.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

namespace qta::web {

struct TRefusal {
    QString user;
    QString address;
    QString action; // what was asked, as the activity log calls it ("lista sesji")
    QString object; // what the request named (a controller, an alarm); may be empty
    QString reason; // why, from a fixed set of words ("rola viewer", "brak tokenu")
    QString detail; // more about it, the client's ("https://obca.example"); may be empty
};

class TRefusalLog : public QObject {
    Q_OBJECT
public:
    using Write = std::function<void(const TActivityRecord&)>;
    using Clock = std::function<qint64()>; // milliseconds, monotonic
    explicit TRefusalLog(Write write, QObject* parent = nullptr);
    ~TRefusalLog() override;

    void setClock(Clock clock) { clock_ = std::move(clock); }
    // The length of the "minute"; a test seam (QTA504D_REFUSAL_MINUTE_MS).
    void setMinuteMs(qint64 ms) { minuteMs_ = std::max<qint64>(1, ms); }
    qint64 minuteMs() const { return minuteMs_; }
    static constexpr qint64 kMinuteMs = 60 * 1000;
    // Test seam: QTA504D_REFUSAL_MINUTE_MS=N (milliseconds) shortens the
    // minute for tests that cannot wait one; kMinuteMs without it.
    static qint64 minuteFromEnvironment();

    void refused(const TRefusal& r);
    // Writes the counts whose minute has ended (the timer calls it).
    void flushDue();
    // Writes every count waiting, whether its minute has ended or not.
    void flush();
    // Refusals counted and not yet written.
    int waiting() const;

private:
    struct Kind {
        qint64 lastLineMs = 0; // when its last line was written
        int waiting = 0;       // refusals since then
        TRefusal first;        // the first of them
        QDateTime from, to;    // when the first and the last of them came
        bool otherAddresses = false;
    };
    void writeWaiting(Kind& k, qint64 now);
    void schedule();

    Write write_;
    Clock clock_;
    qint64 minuteMs_ = kMinuteMs;
    std::map<QString, Kind> kinds_;
    QTimer timer_;
};

} // namespace qta::web
