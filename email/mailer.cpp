/*
 * Sends alarm e-mails. transition() hands each event to planner_, which decides when mails fall
 * due. onDue() turns due mails into MIME messages on queue_, which has a size limit and lives on
 * disk when possible. pump() sends one ready message at a time through sender_, and onSent()
 * removes it or schedules a retry. The planner state is saved to stan.json after each change and
 * loaded by start(). A lock file stops a second process from sending the same queue.
 */
#include "email/mailer.h"
#include "link/loglevel.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <algorithm>

namespace qta::email {

namespace {
using namespace loglevel;

// Examples: 500 gives "500 ms", 120000 gives "2 min", and 90000 gives "90 s" (whole seconds,
// rounded down).
QString duration(qint64 ms) {
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms);
    if (ms >= 60000 && ms % 60000 == 0)
        return QStringLiteral("%1 min").arg(ms / 60000);
    return QStringLiteral("%1 s").arg(ms / 1000);
}

// The right side of a Message-ID: the computer's name when it is a plain one.
QString idDomain(const QString& host) {
    // Any character other than an ASCII letter or digit, '-' or '.' falls back to "localhost", as
    // does an empty name.
    for (const QChar c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'.')
            return QStringLiteral("localhost");
    return host.isEmpty() ? QStringLiteral("localhost") : host;
}
} // namespace

// The variable must hold exactly three comma-separated integers of at least 1; anything else keeps
// the defaults. For "1000,2000,3000" the fourth value is 3000 × 600 = 1800000.
TMailTimes TMailer::timesFromEnvironment() {
    TMailTimes t;
    const QStringList parts = qEnvironmentVariable("QTA504D_EMAIL_TIMES").split(u',');
    if (parts.size() != 3)
        return t;
    qint64 v[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toLongLong(&ok);
        if (!ok || v[i] < 1)
            return t;
    }
    return {v[0], v[1], v[2], v[2] * 600};
}

// retryMs_, the server-wide retry delay, starts at the first retry delay.
TMailer::TMailer(const TEmailSettings& settings, const QString& queueDir, Log log,
                 const TMailTimes& times, QObject* parent)
    : QObject(parent), settings_(settings), log_(std::move(log)), times_(times),
      planner_(settings.recipients, settings.perHour, times), queue_(queueDir, settings.queueLimit),
      sender_(settings), stateFile_(QDir(queueDir).filePath(QStringLiteral("stan.json"))),
      retryMs_(times.retryFirstMs) {
    style_.consoleUrl = settings_.consoleUrl;
    style_.hostName = QHostInfo::localHostName();
    // Grouping time in whole seconds, never below 1: a groupMs of 500 gives 1.
    style_.groupSeconds = int(std::max<qint64>(1, times_.groupMs / 1000));
    style_.perHour = settings_.perHour;
    dueTimer_.setSingleShot(true);
    connect(&dueTimer_, &QTimer::timeout, this, &TMailer::onDue);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &TMailer::pump);
    connect(&sender_, &TSmtpSender::finished, this, &TMailer::onSent);
    clock_.start();
}

TMailer::~TMailer() { stop(); }

QString TMailer::where() const {
    return QStringLiteral("%1:%2").arg(settings_.host).arg(settings_.port);
}

void TMailer::say(int level, const QString& text) {
    if (log_)
        log_(level, QStringLiteral("poczta: ") + text);
}

void TMailer::start() {
    QString error;
    // open() reports whether the queue is on disk. It may also leave a message in error on
    // success, which is logged as a warning.
    const bool onDisk = queue_.open(error);
    if (!onDisk)
        say(kError, error + QStringLiteral("; wiadomości czekają tylko w pamięci"));
    else if (!error.isEmpty())
        say(kWarning, error);
    // One sender per queue: another collector with the same data root would
    // send every message twice and overwrite the batches.
    if (onDisk) {
        lock_ = std::make_unique<QLockFile>(QDir(queue_.dir()).filePath(QStringLiteral(".lock")));
        // With stale time 0, the lock's age alone never lets this process take over another
        // process's lock.
        lock_->setStaleLockTime(0);
        // No waiting: if the lock is held, this mailer logs the owner's PID and returns with
        // running_ false, so transition() and pump() then do nothing.
        if (!lock_->tryLock(0)) {
            qint64 pid = 0;
            QString host, app;
            lock_->getLockInfo(&pid, &host, &app);
            say(kError, QStringLiteral("kolejka %1 jest zajęta przez inny proces (PID %2); "
                                       "wiadomości o alarmach nie będą wysyłane")
                            .arg(queue_.dir())
                            .arg(pid));
            lock_.reset();
            return;
        }
    }
    running_ = true;
    QFile f(stateFile_);
    // A missing state file leaves the planner as it started. An unreadable one is skipped with a
    // warning.
    if (f.open(QIODevice::ReadOnly)) {
        QJsonParseError pe{};
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
        if (pe.error == QJsonParseError::NoError && doc.isObject())
            planner_.load(doc.object());
        else
            say(kWarning, QStringLiteral("nieczytelny plik %1 pominięto").arg(stateFile_));
    }
    say(kInfo,
        QStringLiteral("wiadomości o alarmach przez %1 (%2), odbiorców: %3%4")
            .arg(where(), securityName(settings_.security))
            .arg(settings_.recipients.size())
            .arg(queue_.empty() ? QString()
                                : QStringLiteral(", w kolejce czeka %1").arg(queue_.size())));
    // Arms the due timer and sends at once whatever the queue held from before.
    schedule();
    pump();
}

void TMailer::stop() {
    if (!running_)
        return;
    running_ = false;
    // Aborts any send in progress and forgets its id. The running_ guard makes a second call, such
    // as the one from the destructor, a no-op.
    sender_.abort();
    inFlight_ = 0;
    dueTimer_.stop();
    retryTimer_.stop();
    saveState();
    lock_.reset(); // for the mailer that may follow (SIGHUP)
}

void TMailer::transition(const TMailEvent& e, const TControllerAlarms& alarms) {
    if (!running_)
        return;
    // The event is saved right away, so a restart does not lose it.
    planner_.add(e, alarms, QDateTime::currentMSecsSinceEpoch());
    saveState();
    schedule();
}

void TMailer::saveState() {
    QString error;
    if (!writeFileAtomically(stateFile_,
                             QJsonDocument(planner_.save()).toJson(QJsonDocument::Compact), 0600,
                             error)) {
        // The same error is logged only once until a save succeeds or a different error occurs.
        if (error != stateError_)
            say(kError, error);
        stateError_ = error;
        return;
    }
    stateError_.clear();
}

void TMailer::schedule() {
    const qint64 next = planner_.nextDue();
    if (next < 0) {
        dueTimer_.stop();
        return;
    }
    // The wait is clamped to 0..1 hour. A due time already past fires at once, and a far one is
    // re-checked after an hour.
    const qint64 wait = std::clamp<qint64>(next - QDateTime::currentMSecsSinceEpoch(), 0, 3600000);
    dueTimer_.start(int(wait));
}

void TMailer::onDue() {
    const QDateTime now = QDateTime::currentDateTime();
    const QList<TMailOut> outs = planner_.due(now.toMSecsSinceEpoch());
    for (const TMailOut& o : outs) {
        const QString subject = mailSubject(o.content);
        // Message-ID: send time in ms, a 64-bit random number as 16 zero-padded hex digits, and
        // the host name when it is plain enough.
        const QString id =
            QStringLiteral("%1.%2@%3")
                .arg(now.toMSecsSinceEpoch())
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                .arg(idDomain(style_.hostName));
        const QByteArray message =
            mimeMessage(settings_.from, o.recipient, subject, mailBody(o.content, style_), now, id,
                        mailImportant(o.content));
        QString error;
        // When the queue is full, add() drops the oldest unsent messages and returns them; each is
        // logged.
        const std::deque<TQueuedMail> dropped = queue_.add(o.recipient, subject, message, error);
        if (!error.isEmpty())
            say(kError, error + QStringLiteral("; wiadomość czeka tylko w pamięci"));
        for (const TQueuedMail& d : dropped)
            say(kWarning, QStringLiteral("kolejka pełna (LimitKolejki=%1): usunięto najstarszą "
                                         "niewysłaną wiadomość do %2, „%3”")
                              .arg(settings_.queueLimit)
                              .arg(d.recipient, d.subject));
    }
    saveState();
    schedule();
    pump();
}

void TMailer::pump() {
    // Only one message is in flight at a time. Times here come from clock_, which counts from
    // start and does not follow changes to the wall clock.
    if (!running_ || sender_.busy() || queue_.empty())
        return;
    const qint64 now = clock_.elapsed();
    // While the server is held off, nothing is sent and the retry timer wakes pump when the hold
    // ends.
    if (now < serverNotBefore_) {
        retryTimer_.start(int(serverNotBefore_ - now));
        return;
    }
    qint64 soonest = -1;
    for (const TQueuedMail& m : queue_.items()) {
        // The first ready message in queue order is sent. The others are only used to find the
        // earliest notBefore.
        if (m.notBefore <= now) {
            if (sender_.send(m.recipient, m.message)) {
                inFlight_ = m.id;
            } else {
                // libcurl could not even begin: tried again like a server away.
                serverNotBefore_ = now + retryMs_;
                retryTimer_.start(int(retryMs_));
            }
            return;
        }
        soonest = soonest < 0 ? m.notBefore : std::min(soonest, m.notBefore);
    }
    if (soonest >= 0)
        retryTimer_.start(int(soonest - now));
}

void TMailer::onSent(const TSmtpResult& r) {
    // index is -1 when the sent message is no longer in the queue; then only the retry state is
    // updated.
    const int index = queue_.indexOf(inFlight_);
    inFlight_ = 0;
    const qint64 now = clock_.elapsed();
    // On success the message is removed, the server delay returns to its first value, and a
    // "server accepts again" note is logged only if a failure was logged before.
    if (r.ok) {
        if (index >= 0) {
            const TQueuedMail& m = queue_.items()[size_t(index)];
            if (!lastSaid_.isEmpty())
                say(kNotice, QStringLiteral("serwer %1 znów przyjmuje wiadomości").arg(where()));
            say(kInfo, QStringLiteral("wysłano do %1: „%2”").arg(m.recipient, m.subject));
            queue_.remove(size_t(index));
        }
        lastSaid_.clear();
        retryMs_ = times_.retryFirstMs;
    } else {
        qint64 delay = retryMs_;
        // A message the server refused backs off on its own: delay = first delay × 2^attempts,
        // capped by retryMaxMs. With a 1000 ms first delay, attempts 0, 1, 2 give 1000, 2000, 4000
        // ms. The shift is limited to 30.
        if (r.messageRefused && index >= 0) {
            TQueuedMail& m = queue_.items()[size_t(index)];
            delay = times_.retryFirstMs << std::min(m.attempts, 30);
            delay = std::min(delay, times_.retryMaxMs);
            ++m.attempts;
            m.notBefore = now + delay;
        } else {
            // Any other failure holds the whole queue for retryMs_ and doubles the next hold, up
            // to retryMaxMs.
            serverNotBefore_ = now + retryMs_;
            retryMs_ = std::min(retryMs_ * 2, times_.retryMaxMs);
        }
        const QString text =
            QStringLiteral("serwer %1: %2").arg(where(), r.text) +
            (r.messageRefused && index >= 0
                 ? QStringLiteral(" (do %1)").arg(queue_.items()[size_t(index)].recipient)
                 : QString());
        // A failure text is logged only when it differs from the last one logged, so a server that
        // stays down is not reported on every retry.
        if (text != lastSaid_) {
            lastSaid_ = text;
            say(r.level, text + QStringLiteral("; w kolejce czeka %1, ponawiam za %2, potem co raz "
                                               "rzadziej, do %3")
                                    .arg(queue_.size())
                                    .arg(duration(delay), duration(times_.retryMaxMs)));
        }
    }
    // pump runs from the event loop instead of inside the sender's finished signal. The flag keeps
    // at most one such call pending.
    if (!pumpQueued_) {
        pumpQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            pumpQueued_ = false;
            pump();
        });
    }
}

} // namespace qta::email
