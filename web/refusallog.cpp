#include "web/refusallog.h"

#include <QElapsedTimer>
#include <algorithm>
#include <limits>
#include <memory>

namespace qta::web {

namespace {
QString kindKey(const TRefusal& r) {
    return r.user + QChar(u'\n') + r.action + QChar(u'\n') + r.reason;
}

QString withDetail(const TRefusal& r) {
    return r.detail.isEmpty() ? r.reason : r.reason + QStringLiteral(": ") + r.detail;
}
} // namespace

TRefusalLog::TRefusalLog(Write write, QObject* parent) : QObject(parent), write_(std::move(write)) {
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    clock_ = [started] { return started->elapsed(); };
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TRefusalLog::flushDue);
}

TRefusalLog::~TRefusalLog() { flush(); }

qint64 TRefusalLog::minuteFromEnvironment() {
    bool ok = false;
    const qint64 ms = qEnvironmentVariable("QTA504D_REFUSAL_MINUTE_MS").toLongLong(&ok);
    return ok && ms > 0 ? ms : kMinuteMs;
}

void TRefusalLog::refused(const TRefusal& r) {
    const qint64 now = clock_();
    flushDue();
    const QString key = kindKey(r);
    const auto it = kinds_.find(key);
    if (it == kinds_.end() || now - it->second.lastLineMs >= minuteMs_) {
        // The first of its kind for a minute: written at once.
        Kind& k = kinds_[key];
        k = Kind{};
        k.lastLineMs = now;
        TActivityRecord rec;
        rec.user = r.user;
        rec.address = r.address;
        rec.action = r.action;
        rec.object = r.object;
        rec.result = kRefused;
        rec.details = withDetail(r);
        write_(rec);
        return;
    }
    Kind& k = it->second;
    const QDateTime wall = QDateTime::currentDateTime();
    if (k.waiting == 0) {
        k.first = r;
        k.from = wall;
        k.otherAddresses = false;
    } else if (r.address != k.first.address) {
        k.otherAddresses = true;
    }
    k.to = wall;
    ++k.waiting;
    schedule();
}

void TRefusalLog::writeWaiting(Kind& k, qint64 now) {
    TActivityRecord rec;
    rec.user = k.first.user;
    rec.address = k.first.address;
    rec.action = k.first.action;
    rec.object = k.first.object;
    rec.result = kRefused;
    const QString format = QStringLiteral("HH:mm:ss");
    rec.details = QStringLiteral("%1; powtórzenia od %2 do %3")
                      .arg(withDetail(k.first), k.from.toString(format), k.to.toString(format));
    if (k.otherAddresses)
        rec.details += QStringLiteral("; także z innych adresów");
    rec.count = k.waiting;
    k.waiting = 0;
    k.lastLineMs = now;
    write_(rec);
}

void TRefusalLog::flushDue() {
    const qint64 now = clock_();
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        Kind& k = it->second;
        if (now - k.lastLineMs < minuteMs_) {
            ++it;
        } else if (k.waiting > 0) {
            writeWaiting(k, now); // its line starts the next minute
            ++it;
        } else {
            it = kinds_.erase(it); // quiet for a minute: the next is written at once
        }
    }
    schedule();
}

void TRefusalLog::flush() {
    const qint64 now = clock_();
    for (auto& [key, k] : kinds_)
        if (k.waiting > 0)
            writeWaiting(k, now);
    timer_.stop();
}

int TRefusalLog::waiting() const {
    int n = 0;
    for (const auto& [key, k] : kinds_)
        n += k.waiting;
    return n;
}

void TRefusalLog::schedule() {
    qint64 due = -1;
    for (const auto& [key, k] : kinds_)
        if (k.waiting > 0)
            due = due < 0 ? k.lastLineMs + minuteMs_ : std::min(due, k.lastLineMs + minuteMs_);
    if (due < 0) {
        timer_.stop();
        return;
    }
    const qint64 wait = std::clamp<qint64>(due - clock_(), 0, std::numeric_limits<int>::max());
    if (!timer_.isActive() || timer_.remainingTime() > wait)
        timer_.start(int(wait));
}

} // namespace qta::web
