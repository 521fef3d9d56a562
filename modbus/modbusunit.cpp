/*
 * Keeps one controller's Modbus image up to date. The session's signals refresh the file-read part
 * of the state, mark the image dirty and queue one publish for the next event-loop turn. A
 * one-second timer republishes so the frame age advances, and it rereads the transfer journal each
 * minute. image() rebuilds the registers from state() only when something changed or the age in
 * whole seconds moved. serveAs() decides whether anything is published and starts or stops the
 * timer with it.
 */
#include "modbus/modbusunit.h"

#include "core/controller.h"
#include "mqtt/transferpayload.h"
#include "settings/controllerfile.h"
#include "tables/table.h"

#include <QFileInfo>
#include <cmath>

namespace qta::modbus {

TModbusUnit::TModbusUnit(TQTA504Core& core, QObject* parent) : QObject(parent), core_(core) {
    // Any handled frame restarts the age clock that state() reports in seconds.
    connect(&core_, &TQTA504Core::frameHandled, this, [this] {
        seenFrame_ = true;
        sinceFrame_.start();
        changed();
    });
    connect(&core_.Alarmy, &TAlarmEngine::changed, this, [this] { changed(); });
    connect(&core_, &TQTA504Core::eventRowAppended, this, [this] {
        readLastEvent();
        changed();
    });
    connect(&core_, &TQTA504Core::controllerStored, this, [this] {
        // Stored settings are taken from the session's memory and stamped with the current time,
        // without reading the file again.
        kept_.settingsKnown = true;
        kept_.settingsTime = QDateTime::currentSecsSinceEpoch();
        kept_.konf = core_.Konfig;
        changed();
    });
    connect(&core_.Transfers, &TTransferWatch::recorded, this, [this] {
        readTransfers();
        changed();
    });
    // The age register counts seconds; a lost link shows without a frame.
    everySecond_.setInterval(1000);
    // The journal is read again every minute: an operator's classification
    // of a record as a test rewrites it in place, and the days grow.
    connect(&everySecond_, &QTimer::timeout, this, [this] {
        // seconds_ counts only ticks, which run only while the unit is served: the 60th, 120th and
        // so on reread the journal.
        if (++seconds_ % 60 == 0) {
            readTransfers();
            dirty_ = true;
        }
        publish();
    });
    readLastEvent();
    readSettingsFile();
    readTransfers();
}

TModbusUnit::~TModbusUnit() { serveAs(nullptr, 0); }

void TModbusUnit::serveAs(TImageBoard* board, int unitId) {
    // The same board and identifier return at once. Otherwise the old identifier leaves the old
    // board, even when only the board changes, and a null board or identifier 0 stops the timer.
    if (board == board_ && unitId == unitId_)
        return;
    if (board_ && unitId_ > 0)
        board_->remove(unitId_);
    board_ = board;
    unitId_ = unitId;
    if (board_ && unitId_ > 0) {
        everySecond_.start();
        publish();
    } else {
        everySecond_.stop();
    }
}

void TModbusUnit::changed() {
    dirty_ = true;
    // Several changes of one reply go out as one image.
    if (publishQueued_ || !board_)
        return;
    publishQueued_ = true;
    // A zero-delay timer fires after the current handler returns, so a frame that also appends an
    // event and changes alarms is published once.
    QTimer::singleShot(0, this, [this] {
        publishQueued_ = false;
        publish();
    });
}

void TModbusUnit::publish() {
    if (board_ && unitId_ > 0)
        board_->publish(unitId_, std::make_shared<const TImage>(image()));
}

void TModbusUnit::readLastEvent() {
    const TTable* t = core_.Rejestr();
    if (!t || !t->Active())
        return;
    const int rows = t->RecordCount();
    kept_.eventsCopied = rows;
    kept_.lastEventCode = core_.lastEventCode;
    if (rows == 0)
        return;
    // A NaN index becomes -1; a date and time that do not parse to the minute leave the event time
    // at 0.
    const double indeks = t->numberValue(rows - 1, t->fieldIndex(QStringLiteral("INDEKS")));
    kept_.lastIndeks = std::isnan(indeks) ? -1 : int(indeks);
    // The controller's clock, local time, to the minute ("2007-03-07 ", "09:05").
    const QString when = t->stringValue(rows - 1, t->fieldIndex(QStringLiteral("DATA"))).trimmed() +
                         QLatin1Char(' ') +
                         t->stringValue(rows - 1, t->fieldIndex(QStringLiteral("CZAS"))).trimmed();
    const QDateTime time = QDateTime::fromString(when, QStringLiteral("yyyy-MM-dd HH:mm"));
    kept_.lastEventTime = time.isValid() ? time.toSecsSinceEpoch() : 0;
}

void TModbusUnit::readSettingsFile() {
    const QString path = core_.controllerFilePath();
    if (!QFileInfo::exists(path))
        return;
    try {
        const TSettingsFile file = qta::readSettingsFile(path);
        // A file lacking either the configuration or the custom part leaves the previous values as
        // they were.
        if (!file.hasConfig || !file.hasCustom)
            return;
        kept_.konf = file.konf;
        kept_.settingsKnown = true;
        const QDateTime saved = file.saved.isValid() ? file.saved : QFileInfo(path).lastModified();
        kept_.settingsTime = saved.toSecsSinceEpoch();
    } catch (const std::exception&) {
        // A file that cannot be read serves as no read at all; the next read rewrites it.
    }
}

void TModbusUnit::readTransfers() {
    const TTransferJournal* j = core_.Transfers.journal();
    if (!j || !j->isOpen())
        return;
    try {
        const mqtt::TTransferSummary t = mqtt::summarizeTransfers(j->readAll());
        kept_.transfers = t.count;
        kept_.lastTransferMs = t.hasLast ? t.last.transferMs : -1;
        kept_.lastBreakMs = t.hasLast ? t.last.breakMs : -1;
        lastTest_ = t.lastTest;
        firstTransfer_ = t.first;
    } catch (const std::exception&) {
        // Served as it was; the next record reads the journal again.
    }
}

TUnitState TModbusUnit::state() {
    TUnitState s = kept_;
    s.program = core_.Aktywny_Program;
    s.activeLine = core_.Aktywna_Linia;
    for (int n = 1; n <= 3; ++n) {
        const TLinia1& l = core_.linia(n);
        for (int k = 1; k <= 3; ++k)
            s.voltages[size_t((n - 1) * 3 + k - 1)] = l.U[size_t(k)];
        s.lineStates[size_t(n - 1)] = l.Status & 3;
    }
    s.faults = core_.Konfig.Awaria;
    s.link = core_.UART_Connect;
    // Capped at 65535, and -1 until the first frame.
    s.frameAgeS = seenFrame_ ? int(std::min<qint64>(sinceFrame_.elapsed() / 1000, 65535)) : -1;
    s.identifier = core_.Konfig.Id;
    for (const TAlarm& a : core_.Alarmy.listed()) {
        // Each alarm kind sets its own bit. The highest unacknowledged priority is 2 for High and
        // 1 otherwise, counting only alarms that are not shelved.
        const int bit = 1 << int(a.kind);
        if (a.active())
            s.activeKinds |= bit;
        if (a.unacknowledged() && !a.shelved()) {
            s.unackedKinds |= bit;
            s.highestUnacked =
                std::max(s.highestUnacked, a.priority == AlarmPriority::High ? 2 : 1);
        }
    }
    s.unacknowledged = core_.Alarmy.unacknowledgedCount();
    // The days grow without a record.
    mqtt::TTransferSummary t;
    t.lastTest = lastTest_;
    t.first = firstTransfer_;
    const QDateTime now = QDateTime::currentDateTime();
    s.daysSinceTest = mqtt::daysSince(lastTest_, now);
    s.testOverdue = mqtt::testOverdue(t, now);
    return s;
}

const TImage& TModbusUnit::image() {
    const int age = seenFrame_ ? int(sinceFrame_.elapsed() / 1000) : -1;
    // shownAge_ starts at -2, a value the age never takes, so the first call always builds the
    // image.
    if (dirty_ || age != shownAge_) {
        fillImage(state(), image_);
        dirty_ = false;
        shownAge_ = age;
    }
    return image_;
}

} // namespace qta::modbus
