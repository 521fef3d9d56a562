/*
 * Publishes one controller's data to MQTT and keeps a replay position: for each of three journals
 * (the event table, the alarm journal and the transfer journal), how many rows the broker has
 * acknowledged, together with a key of the last such row. start() reads the position from a
 * key=value file and checks it against the tables before it creates the client. Each connection
 * then sends the retained discovery, alarm list, transfer summary and state, and pump() publishes
 * journal rows at QoS 1, at most kWindow unacknowledged rows per journal. Each row waits in a
 * Pending queue under its message id. onPublished() moves the position over the acknowledged rows
 * at the front of each queue, schedules a save and pumps again.
 */
#include "mqtt/mqttpublisher.h"

#include "core/controller.h"
#include "link/loglevel.h"
#include "mqtt/mqttpayload.h"
#include "tables/table.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

namespace qta::mqtt {

namespace {
using namespace loglevel;
} // namespace

// ---------------------------------------------------------------- replay position

TReplayPosition readReplayPosition(const QString& path) {
    // When the file cannot be opened, the default-constructed position comes back.
    TReplayPosition p;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return p;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        // Lines are trimmed first, so indented comments and blank lines are skipped too. Unknown
        // keys are ignored, and for a repeated key the last one wins.
        if (line.startsWith(';') || eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QString::fromUtf8(line.mid(eq + 1).trimmed());
        bool ok = false;
        // The row counts are taken only when they parse and are not negative (so
        // "ZdarzeniaWiersze=-3" keeps the default). The index may be negative, since checkPosition
        // stores -1.
        const int n = value.toInt(&ok);
        if (key == "Identyfikator")
            p.identifier = value;
        else if (key == "ZdarzeniaWiersze" && ok && n >= 0)
            p.eventRows = n;
        else if (key == "ZdarzenieIndeks" && ok)
            p.lastIndeks = n;
        else if (key == "AlarmyWiersze" && ok && n >= 0)
            p.alarmRows = n;
        else if (key == "AlarmOstatni")
            p.lastAlarm = value;
        else if (key == "PrzelaczeniaWiersze" && ok && n >= 0)
            p.transferRows = n;
        else if (key == "PrzelaczenieOstatnie")
            p.lastTransfer = value;
    }
    return p;
}

bool writeReplayPosition(const QString& path, const TReplayPosition& p) {
    // QSaveFile writes to a temporary file and replaces the old one only at commit(), so a failed
    // write leaves the previous position in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The keys match those that readReplayPosition reads.
    f.write(QStringLiteral("; qta504d: how far the MQTT broker has acknowledged the tables\n"
                           "Identyfikator=%1\nZdarzeniaWiersze=%2\nZdarzenieIndeks=%3\n"
                           "AlarmyWiersze=%4\nAlarmOstatni=%5\n"
                           "PrzelaczeniaWiersze=%6\nPrzelaczenieOstatnie=%7\n")
                .arg(p.identifier)
                .arg(p.eventRows)
                .arg(p.lastIndeks)
                .arg(p.alarmRows)
                .arg(p.lastAlarm)
                .arg(p.transferRows)
                .arg(p.lastTransfer)
                .toUtf8());
    return f.commit();
}

QString alarmRowKey(const TAlarmJournalRow& row) {
    // SHA-1 over six fields, each followed by the 0x1f separator, so ("ab","c") and ("a","bc")
    // hash differently. The first 8 digest bytes become 16 hex characters, which checkPosition and
    // onPublished use to recognise the last acknowledged journal row.
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const QString& f :
         {row.czas.toString(Qt::ISODate), row.alarm, row.priorytet, row.stan, row.kto, row.uwagi}) {
        h.addData(f.toUtf8());
        h.addData(QByteArrayView("\x1f", 1));
    }
    return QString::fromLatin1(h.result().left(8).toHex());
}

// ---------------------------------------------------------------- publisher

TControllerPublisher::TControllerPublisher(TQTA504Core& core, const QString& name,
                                           const QString& id, const TMqttSettings& settings,
                                           TMqttClient::Log log, QObject* parent)
    : QObject(parent), core_(core), name_(name), key_(identityKey(name, id)), settings_(settings),
      controllerId_(mqtt::controllerId(settings.prefix, key_)), log_(std::move(log)) {
    positionFile_ = core_.dataPath(QStringLiteral("mqtt.ini"));
    // Single-shot and precise, because onStatus computes its delay to the millisecond.
    stateTimer_.setSingleShot(true);
    stateTimer_.setTimerType(Qt::PreciseTimer);
    connect(&stateTimer_, &QTimer::timeout, this, &TControllerPublisher::publishState);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &TControllerPublisher::tick);
    saveTimer_.setSingleShot(true);
    // Saves are coalesced: the first acknowledgement starts the 200 ms timer and the later ones
    // ride on it.
    saveTimer_.setInterval(200);
    connect(&saveTimer_, &QTimer::timeout, this, &TControllerPublisher::save);
    // New status rows drive the state. New event rows, alarm transitions and recorded transfers
    // each schedule a pump; a recorded transfer first refreshes the transfer summary.
    connect(&core_, &TQTA504Core::statusRowAppended, this, &TControllerPublisher::onStatus);
    connect(&core_, &TQTA504Core::eventRowAppended, this, &TControllerPublisher::schedulePump);
    connect(&core_.Alarmy, &TAlarmEngine::transition, this, &TControllerPublisher::schedulePump);
    connect(&core_.Transfers, &TTransferWatch::recorded, this, [this] {
        refreshTransfers();
        schedulePump();
    });
    // Several alarm changes within one pass of the event loop give one list publish, on the next
    // pass.
    connect(&core_.Alarmy, &TAlarmEngine::changed, this, [this] {
        if (alarmListQueued_)
            return;
        alarmListQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            alarmListQueued_ = false;
            publishAlarmList();
        });
    });
}

// Stopping here closes the client cleanly and saves the position; a second stop() finds no client,
// and its save writes nothing when the position is unchanged.
TControllerPublisher::~TControllerPublisher() { stop(); }

QString TControllerPublisher::topicOf(const char* leaf) const {
    return topic(settings_.prefix, name_, leaf);
}

// Falls back to the identifier saved with the position when the configuration has none. While both
// are empty, discovery, the alarm list, the summary and all journal rows are held back.
QString TControllerPublisher::identifier() const {
    const QString id = core_.Konfig.Id.trimmed();
    return id.isEmpty() ? acked_.identifier : id;
}

void TControllerPublisher::start() {
    // Both start from the file, so save() writes nothing until the position moves or checkPosition
    // resets it.
    acked_ = saved_ = readReplayPosition(positionFile_);
    // This must come before the next-row counters are copied, because it may reset the
    // acknowledged counts to zero.
    checkPosition();
    nextEventRow_ = acked_.eventRows;
    nextAlarmRow_ = acked_.alarmRows;
    nextTransferRow_ = acked_.transferRows;
    refreshTransfers();
    // The client id is the configured one plus this controller's name as a topic level. The
    // availability topic is used as the will topic.
    client_ = std::make_unique<TMqttClient>(
        settings_, settings_.clientId + u'-' + topicLevel(name_), topicOf("availability"), log_);
    connect(client_.get(), &TMqttClient::connectedChanged, this,
            &TControllerPublisher::onConnected);
    connect(client_.get(), &TMqttClient::published, this, &TControllerPublisher::onPublished);
    // The subscription is registered before client_->start(), as subscribe() requires. ackClock_
    // gives the receiver the milliseconds since start.
    if (settings_.acknowledge) {
        const QString ack = ackTopic(settings_.prefix, name_);
        ack_ = std::make_unique<TAckReceiver>(core_.Alarmy, ack, log_);
        ackClock_.start();
        client_->subscribe(ack, 1);
        connect(client_.get(), &TMqttClient::message, this,
                [this, ack](const QString& t, const QByteArray& payload, bool retained) {
                    if (t == ack && ack_)
                        ack_->receive(payload, retained, ackClock_.elapsed());
                });
    }
    tick_.start();
    client_->start();
}

void TControllerPublisher::stop() {
    // live_ is cleared first, so pump() and publishState() return early once the client is gone;
    // save() then writes the final position.
    live_ = false;
    tick_.stop();
    stateTimer_.stop();
    if (client_) {
        client_->stop();
        client_.reset();
    }
    save();
}

// A table that is shorter than the position, or whose row there is not the
// one acknowledged, is not the table the position was taken from (replaced
// by hand, restored from a backup): everything in it is published again.
void TControllerPublisher::checkPosition() {
    // Example: with eventRows=50 and lastIndeks=812 saved, the table must have at least 50 rows
    // and row 49 must have INDEKS 812. A table of 40 rows, or 813 in row 49, makes the events
    // start again from row 0. A saved count of 0 always matches.
    TTable* r = core_.Rejestr();
    const int rows = r && r->Active() ? r->RecordCount() : 0;
    bool same = acked_.eventRows <= rows;
    if (same && acked_.eventRows > 0) {
        const double v =
            r->numberValue(acked_.eventRows - 1, r->fieldIndex(QStringLiteral("INDEKS")));
        same = !std::isnan(v) && int(v) == acked_.lastIndeks;
    }
    if (!same) {
        log_(kWarning, QStringLiteral("MQTT: rejestr.dbf nie zgadza się z %1 (wierszy %2, "
                                      "potwierdzonych %3); zdarzenia publikuję od początku")
                           .arg(positionFile_)
                           .arg(rows)
                           .arg(acked_.eventRows));
        acked_.eventRows = 0;
        acked_.lastIndeks = -1;
    }
    const TAlarmJournal* j = core_.alarmJournal();
    // With a saved count but no saved key, only the length is compared. A read error counts as a
    // mismatch.
    bool sameJournal = acked_.alarmRows <= (j ? j->rowCount() : 0);
    if (sameJournal && acked_.alarmRows > 0 && !acked_.lastAlarm.isEmpty()) {
        try {
            const auto last = j->readRows(acked_.alarmRows - 1, 1);
            sameJournal = last.size() == 1 && alarmRowKey(last.front()) == acked_.lastAlarm;
        } catch (const std::exception&) {
            sameJournal = false;
        }
    }
    if (!sameJournal) {
        log_(kWarning, QStringLiteral("MQTT: alarmy.dbf nie zgadza się z %1 (wierszy %2, "
                                      "potwierdzonych %3); przejścia alarmów publikuję od początku")
                           .arg(positionFile_)
                           .arg(j ? j->rowCount() : 0)
                           .arg(acked_.alarmRows));
        acked_.alarmRows = 0;
        acked_.lastAlarm.clear();
    }
    const TTransferJournal* tj = core_.Transfers.journal();
    // The same check as for alarms, keyed by transferRowKey.
    const int transferRows = tj && tj->isOpen() ? tj->rowCount() : 0;
    bool sameTransfers = acked_.transferRows <= transferRows;
    if (sameTransfers && acked_.transferRows > 0 && !acked_.lastTransfer.isEmpty()) {
        try {
            const auto last = tj->readRows(acked_.transferRows - 1, 1);
            sameTransfers = last.size() == 1 && transferRowKey(last.front()) == acked_.lastTransfer;
        } catch (const std::exception&) {
            sameTransfers = false;
        }
    }
    if (!sameTransfers) {
        log_(kWarning, QStringLiteral("MQTT: przelaczenia.dbf nie zgadza się z %1 (wierszy %2, "
                                      "potwierdzonych %3); przełączenia publikuję od początku")
                           .arg(positionFile_)
                           .arg(transferRows)
                           .arg(acked_.transferRows));
        acked_.transferRows = 0;
        acked_.lastTransfer.clear();
    }
}

void TControllerPublisher::onConnected(bool up) {
    // Whatever was in flight on a lost connection is sent again from the
    // acknowledged rows on.
    events_.clear();
    // The queues are emptied on both up and down. A late PUBACK for a message id from the old
    // connection then finds no entry in onPublished.
    alarms_.clear();
    transfers_.clear();
    nextEventRow_ = acked_.eventRows;
    nextAlarmRow_ = acked_.alarmRows;
    nextTransferRow_ = acked_.transferRows;
    const bool was = live_;
    live_ = up && client_;
    if (!live_) {
        // connectionChanged(false) is emitted only when the publisher was live before.
        if (was)
            Q_EMIT connectionChanged(false);
        return;
    }
    // Cleared so that publishDiscovery sends the discovery again on every connection.
    discoveredFor_.clear();
    // What earlier versions published for this name (a node named after the
    // name alone, a device named after the firmware): removed, so that Home
    // Assistant keeps only the records of this controller's identity.
    for (const QString& t : formerDiscoveryTopics(name_))
        client_->publish(t, {}, 1, true);
    publishDiscovery();
    publishAlarmList();
    // Sent even when it equals the last published summary, because this is a new connection.
    publishTransferSummary(true);
    // The state is sent only if a status has been read, since publishState needs stateDirty_.
    stateDirty_ = haveStatus_; // the retained state again, as it is now
    publishState();
    pump();
    Q_EMIT connectionChanged(true);
}

void TControllerPublisher::publishDiscovery() {
    const QString id = identifier();
    // Discovery is sent once per identifier and connection. A change of identifier sends it again
    // for the new one.
    if (id.isEmpty() || id == discoveredFor_ || !live_)
        return;
    for (const TMessage& m : discoveryMessages(settings_.prefix, name_, key_, id))
        client_->publish(m.topic, m.payload, 1, true);
    for (const TMessage& m :
         acknowledgeDiscovery(settings_.prefix, name_, key_, id, settings_.acknowledge))
        client_->publish(m.topic, m.payload, 1, true);
    for (const TMessage& m : transferDiscovery(settings_.prefix, name_, key_, id))
        client_->publish(m.topic, m.payload, 1, true);
    discoveredFor_ = id;
}

void TControllerPublisher::onStatus() {
    // restart() returns the milliseconds since the previous reply; the first reply has a gap of 0.
    const qint64 gap = sinceStatus_.isValid() ? sinceStatus_.restart() : 0;
    if (!sinceStatus_.isValid())
        sinceStatus_.start();
    haveStatus_ = true;
    stateDirty_ = true;
    if (!sinceState_.isValid() || sinceState_.elapsed() >= kStateMinGapMs) {
        publishState();
        return;
    }
    // Inside the second: a reply that comes just before it is up goes out
    // when it is. An earlier one waits for the next reply (expected one gap
    // from now, published at once when it comes after the second), and goes
    // out itself only when that reply does not come. Waiting for the second
    // with every early reply would let one slow reply delay all later ones:
    // replies come every half second, and each published state would keep
    // the lateness of the one before it.
    const int rest = kStateMinGapMs - int(sinceState_.elapsed());
    // Example: when rest is at most kStateEarlyMs, the timer ends exactly when the gap is up.
    // Otherwise the wait is rest + gap + kStateSlackMs, with gap clamped to 100..2000 ms: a 5000
    // ms gap counts as 2000, a 30 ms gap as 100.
    const int wait = rest <= kStateEarlyMs
                         ? rest
                         : rest + int(std::clamp<qint64>(gap, 100, 2000)) + kStateSlackMs;
    // The timer is only ever brought earlier; a running timer with a nearer deadline is kept.
    if (!stateTimer_.isActive() || stateTimer_.remainingTime() > wait)
        stateTimer_.start(wait);
}

void TControllerPublisher::publishState() {
    if (!live_ || !haveStatus_ || !stateDirty_)
        return;
    publishDiscovery(); // the identifier may have come with this read
    // An alarm list held back for lack of an identifier goes out here once the identifier is
    // known.
    if (alarmListHeld_)
        publishAlarmList();
    TStateSnapshot s;
    s.program = core_.Aktywny_Program;
    s.activeLine = core_.Aktywna_Linia;
    for (int n = 1; n <= 3; ++n) {
        const TLinia1& l = core_.linia(n);
        for (int k = 1; k <= 3; ++k)
            s.voltages[size_t((n - 1) * 3 + k - 1)] = l.U[size_t(k)];
        s.lineStates[size_t(n - 1)] = l.Status;
    }
    s.faults = core_.Konfig.Awaria;
    s.link = core_.UART_Connect;
    s.time = QDateTime::currentDateTime();
    // Kept so that tick() can notice a change of link when no reply comes.
    lastLink_ = s.link;
    // QoS 0 and retained; its message id is not tracked.
    client_->publish(topicOf("state"), stateJson(source(), s), 0, true);
    // A pending delayed publish is cancelled, because the current state has just gone out.
    stateTimer_.stop();
    stateDirty_ = false;
    sinceState_.start();
}

void TControllerPublisher::publishAlarmList() {
    if (!live_)
        return;
    // The flag stays set while the identifier is empty, and tick() and publishState() try again.
    alarmListHeld_ = identifier().isEmpty();
    if (alarmListHeld_)
        return;
    client_->publish(topicOf("alarms"),
                     alarmsJson(source(), core_.Alarmy.listed(), QDateTime::currentDateTime()), 1,
                     true);
}

void TControllerPublisher::tick() {
    // A lost link shows in the state without a status reply to carry it; a
    // journal row written late (after a failed write) is found here.
    if (haveStatus_ && core_.UART_Connect != lastLink_ && !stateTimer_.isActive()) {
        stateDirty_ = true;
        publishState();
    }
    if (alarmListHeld_)
        publishAlarmList();
    // The journal is read again every minute: an operator's classification
    // of a record as a test rewrites it in place, and the days grow. A
    // summary held for the identifier goes out once it is known.
    if (++ticks_ % 60 == 0)
        refreshTransfers();
    else if (publishedSummary_.isEmpty())
        publishTransferSummary(false);
    // A pump on every tick resumes publishing after the library refused a message.
    pump();
}

void TControllerPublisher::refreshTransfers() {
    const TTransferJournal* j = core_.Transfers.journal();
    if (!j || !j->isOpen())
        return;
    try {
        // On a read error, the previous summary is kept.
        transferSummary_ = summarizeTransfers(j->readAll());
    } catch (const std::exception& e) {
        log_(kError, QStringLiteral("MQTT: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    publishTransferSummary(false);
}

void TControllerPublisher::publishTransferSummary(bool always) {
    // Like the list of alarms, never retained without the identifier.
    if (!live_ || identifier().isEmpty())
        return;
    const QByteArray payload =
        transfersJson(source(), transferSummary_, QDateTime::currentDateTime());
    // A payload byte-for-byte equal to the last accepted one is not sent again unless `always` is
    // set.
    if (!always && payload == publishedSummary_)
        return;
    // publishedSummary_ is updated only when the library accepts the message, so a refused summary
    // is tried again.
    if (client_->publish(topicOf("transfers"), payload, 1, true) >= 0)
        publishedSummary_ = payload;
}

void TControllerPublisher::schedulePump() {
    // Several requests within one pass of the event loop give one pump.
    if (pumpQueued_)
        return;
    pumpQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        pumpQueued_ = false;
        pump();
    });
}

void TControllerPublisher::pump() {
    if (!live_ || identifier().isEmpty())
        return;
    // Each journal has its own window and position; a full window for one does not hold back the
    // others.
    pumpEvents();
    pumpAlarms();
    pumpTransfers();
}

void TControllerPublisher::pumpTransfers() {
    const TTransferJournal* j = core_.Transfers.journal();
    if (!j || !j->isOpen())
        return;
    // At most `room` rows are read, starting at the first row that has not yet been sent.
    const int room = kWindow - int(transfers_.size());
    if (room <= 0 || nextTransferRow_ >= j->rowCount())
        return;
    const TSource source = this->source();
    const QString where = topicOf("transfer");
    std::vector<TTransferRecord> rows;
    try {
        rows = j->readRows(nextTransferRow_, room);
    } catch (const std::exception& e) {
        log_(kError, QStringLiteral("MQTT: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    for (const TTransferRecord& row : rows) {
        const int mid =
            client_->publish(where, transferJson(source, nextTransferRow_, row), 1, false);
        // After a refusal, nextTransferRow_ still points at the refused row, so the next pump
        // resumes there; the rows already queued stay queued.
        if (mid < 0)
            return;
        // The row key is kept so that onPublished can store it as lastTransfer.
        transfers_.push_back({mid, nextTransferRow_, -1, transferRowKey(row), false});
        ++nextTransferRow_;
    }
}

void TControllerPublisher::pumpEvents() {
    TTable* t = core_.Rejestr();
    if (!t || !t->Active())
        return;
    const int rows = t->RecordCount();
    // The row count is taken once per pump, so rows appended meanwhile wait for the next pump.
    if (nextEventRow_ >= rows || int(events_.size()) >= kWindow)
        return;
    // Field indexes are looked up once per pump. AKTYWNA and PROGRAM are read only when the table
    // has them.
    const int fIndeks = t->fieldIndex(QStringLiteral("INDEKS"));
    const int fData = t->fieldIndex(QStringLiteral("DATA"));
    const int fCzas = t->fieldIndex(QStringLiteral("CZAS"));
    const int fText = t->fieldIndex(QStringLiteral("ZDARZENIE"));
    const int fAkt = t->fieldIndex(QStringLiteral("AKTYWNA"));
    const int fProg = t->fieldIndex(QStringLiteral("PROGRAM"));
    const TSource source = this->source();
    const QString where = topicOf("event");
    while (nextEventRow_ < rows && int(events_.size()) < kWindow) {
        const int r = nextEventRow_;
        TEventSnapshot e;
        e.row = r;
        const double ix = t->numberValue(r, fIndeks);
        // A NaN INDEKS is stored as -1.
        e.indeks = std::isnan(ix) ? -1 : int(ix);
        e.date = t->stringValue(r, fData);
        e.time = t->stringValue(r, fCzas);
        e.text = t->stringValue(r, fText).trimmed();
        for (int n = 0; n < 3; ++n)
            e.lineStates[size_t(n)] =
                t->stringValue(r, t->fieldIndex(QStringLiteral("N%1_STATUS").arg(n + 1))).trimmed();
        if (fAkt >= 0)
            e.active = t->stringValue(r, fAkt).trimmed();
        if (fProg >= 0)
            e.program = t->stringValue(r, fProg).trimmed();
        const int mid = client_->publish(where, eventJson(source, e), 1, false);
        if (mid < 0)
            return; // tried again at the next tick or connection
        // The index is kept so that onPublished can save it as lastIndeks, which checkPosition
        // compares on the next start.
        events_.push_back({mid, r, e.indeks, {}, false});
        ++nextEventRow_;
    }
}

void TControllerPublisher::pumpAlarms() {
    const TAlarmJournal* j = core_.alarmJournal();
    if (!j || !j->isOpen())
        return;
    // The same windowed read and publish as pumpTransfers, keyed by alarmRowKey.
    const int room = kWindow - int(alarms_.size());
    if (room <= 0 || nextAlarmRow_ >= j->rowCount())
        return;
    const TSource source = this->source();
    const QString where = topicOf("alarm");
    std::vector<TAlarmJournalRow> rows;
    try {
        rows = j->readRows(nextAlarmRow_, room);
    } catch (const std::exception& e) {
        log_(kError, QStringLiteral("MQTT: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    for (const TAlarmJournalRow& row : rows) {
        const int mid = client_->publish(where, alarmJson(source, nextAlarmRow_, row), 1, false);
        if (mid < 0)
            return;
        alarms_.push_back({mid, nextAlarmRow_, -1, alarmRowKey(row), false});
        ++nextAlarmRow_;
    }
}

void TControllerPublisher::onPublished(int mid) {
    // Acknowledgements may come out of order; the position moves over the
    // acknowledged rows at the front only.
    bool moved = false;
    // Example: events hold message ids 7, 8 and 9 for rows 10, 11 and 12. A PUBACK for 8 only
    // marks it. A PUBACK for 7 then pops 7 and 8, setting eventRows=12 with row 11's index, while
    // 9 keeps waiting.
    for (auto* q : {&events_, &alarms_, &transfers_}) {
        for (Pending& p : *q)
            if (p.mid == mid)
                p.acked = true;
        while (!q->empty() && q->front().acked) {
            const Pending p = q->front();
            q->pop_front();
            moved = true;
            if (q == &events_) {
                acked_.eventRows = p.row + 1;
                acked_.lastIndeks = p.indeks;
            } else if (q == &alarms_) {
                acked_.alarmRows = p.row + 1;
                acked_.lastAlarm = p.key;
            } else {
                acked_.transferRows = p.row + 1;
                acked_.lastTransfer = p.key;
            }
        }
    }
    // Nothing is saved or pumped when no front row was acknowledged.
    if (!moved)
        return;
    // The identifier is saved with the position, so it can serve when the configuration has none.
    acked_.identifier = identifier();
    scheduleSave();
    // Acknowledged rows free room in the window for more rows.
    schedulePump();
}

void TControllerPublisher::scheduleSave() {
    // A running timer is not restarted, so a steady stream of acknowledgements still saves every
    // 200 ms.
    if (!saveTimer_.isActive())
        saveTimer_.start();
}

void TControllerPublisher::save() {
    saveTimer_.stop();
    // Nothing is written when the position equals the one last saved.
    if (acked_ == saved_)
        return;
    // After a failed write, saved_ stays as it was, so the next save tries again.
    if (!writeReplayPosition(positionFile_, acked_)) {
        log_(kError, QStringLiteral("MQTT: nie można zapisać %1").arg(positionFile_));
        return;
    }
    saved_ = acked_;
}

} // namespace qta::mqtt
