/*
 * Feeds each status reply, stamped with a monotonic and a wall-clock time, to the detector, and
 * acts on every record the detector closes: a slow-transfer alarm when the limit is exceeded, a
 * journal row, then the recorded signal. The detector's state callback rewrites or removes the
 * state file on every change. open restores the state a previous run left, and only when the
 * journal opened, then stores it again at once. Journal failures and state-file failures are each
 * signalled once, and signalled again only after a write has succeeded in between.
 */
#include "core/transferwatch.h"

#include "alarms/alarmengine.h"
#include "tables/table.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace qta {

TTransferWatch::TTransferWatch(TAlarmEngine& alarms, QObject* parent)
    : QObject(parent), alarms_(alarms) {
    // Started once here, so monoMs counts from construction and does not move when the wall clock
    // is changed.
    clock_.start();
    // Both callbacks are wired before any status call, so no closed record and no state change can
    // pass unhandled.
    detector_.onClosed = [this](const TTransferRecord& r) { closed(r); };
    detector_.onStateChanged = [this] { storeState(); };
}

TTransferWatch::~TTransferWatch() = default;

QString TTransferWatch::open(const QString& journalPath, const QString& statePath) {
    QStringList problems;
    statePath_ = statePath;
    try {
        auto j = std::make_unique<TTransferJournal>(journalPath);
        j->open();
        journal_ = std::move(j);
    } catch (const std::exception& e) {
        journal_.reset();
        statePath_.clear(); // this run's records have nowhere to go; the old state stays
        problems << QString::fromUtf8(e.what());
    }
    // Without its journal a record closed now would have nowhere to go: the
    // state waits for a run that has one.
    QFile f(statePath);
    if (journal_ && f.exists()) {
        if (!f.open(QIODevice::ReadOnly)) {
            problems << QStringLiteral("Nie odczytano %1: %2").arg(statePath, f.errorString());
        } else {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
            // restore returns an empty text when it accepts the object. A file that is not a JSON
            // object is reported with the parser's message instead.
            const QString why =
                doc.isObject()
                    ? detector_.restore(doc.object())
                    : QStringLiteral("to nie jest obiekt JSON (%1)").arg(error.errorString());
            if (!why.isEmpty())
                problems
                    << QStringLiteral("Pominięto stan przełączenia w %1: %2").arg(statePath, why);
        }
        // Closed now (or unusable): not to be closed once more next time.
        storeState();
    }
    // Problems are joined with "; ". For example, a journal that fails to open yields only its
    // exception text, because the state file is then left unread.
    return problems.join(QStringLiteral("; "));
}

QString TTransferWatch::openReadOnly(const QString& journalPath) {
    // Cleared first, so storeState never writes the state file while the journal belongs to
    // another program.
    statePath_.clear();
    // A journal that does not exist yet is not an error. journal_ stays empty, and closed records
    // are still signalled but not stored.
    if (!QFileInfo::exists(journalPath))
        return {};
    try {
        auto j = std::make_unique<TTransferJournal>(journalPath);
        j->openReadOnly();
        journal_ = std::move(j);
    } catch (const std::exception& e) {
        journal_.reset();
        return QString::fromUtf8(e.what());
    }
    return {};
}

void TTransferWatch::close() {
    // Rows queued by failed appends get one last try before the journal is closed.
    flushJournal();
    if (journal_)
        journal_->close();
    journal_.reset();
}

void TTransferWatch::status(int program, int activeLine, const std::array<int, 3>& lineStates) {
    // Rows left queued by a failed append are retried at each reply, before the detector can close
    // another record.
    if (journal_ && journal_->queued() > 0)
        flushJournal();
    TTransferSample s;
    s.monoMs = clock_.elapsed();
    s.wall = QDateTime::currentDateTime();
    s.program = program;
    s.activeLine = activeLine;
    s.lineStates = lineStates;
    detector_.status(s);
}

void TTransferWatch::linkLost() { detector_.linkLost(); }

void TTransferWatch::closed(const TTransferRecord& record) {
    // The limit is converted to milliseconds in 64 bits. For example, 5 s gives 5000: a 5001 ms
    // transfer raises the alarm and a 5000 ms transfer does not.
    const qint64 limitMs = qint64(alarms_.settings().transferLimitSeconds) * 1000;
    if (record.transferMs > limitMs)
        alarms_.slowTransfer();
    // A read-only journal is never appended to. The record is still signalled below.
    if (journal_ && !journal_->readOnly()) {
        try {
            journal_->append(record);
            journalFailing_ = false;
        } catch (const std::exception& e) {
            // Queued in the journal; written before the next row or at the
            // next reply.
            if (!journalFailing_)
                Q_EMIT problem(QString::fromUtf8(e.what()));
            journalFailing_ = true;
        }
    }
    // Emitted whether or not the journal accepted the row.
    Q_EMIT recorded(record);
}

void TTransferWatch::flushJournal() {
    if (!journal_ || journal_->readOnly() || journal_->queued() == 0)
        return;
    try {
        journal_->flush();
        journalFailing_ = false;
    } catch (const std::exception&) {
        // Said when it first failed.
    }
}

void TTransferWatch::storeState() {
    if (statePath_.isEmpty())
        return;
    const QJsonObject state = detector_.state();
    bool ok = true;
    QString why;
    if (state.isEmpty()) {
        // An empty state means no record is open, so the file is removed. A file that is already
        // missing counts as success.
        ok = !QFileInfo::exists(statePath_) || QFile::remove(statePath_);
        why = QStringLiteral("nie można usunąć pliku");
    } else {
        QSaveFile out(statePath_);
        const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Compact);
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // write leaves the previous state file in place.
        ok = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
        why = out.errorString();
    }
    // Only the first of a run of failures is reported. A later success clears stateFailing_, so
    // the next failure is reported again.
    if (!ok && !stateFailing_)
        Q_EMIT problem(
            QStringLiteral("Nie zapisano stanu przełączenia w %1: %2").arg(statePath_, why));
    stateFailing_ = !ok;
}

} // namespace qta
