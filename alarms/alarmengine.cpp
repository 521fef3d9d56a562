/*
 * Keeps one alarm per condition in a map keyed by strings such as "awaria7" or "linia2", and
 * drives each alarm through its states from status replies, link events and operator actions.
 * setCondition raises an alarm, or starts its flicker delay; tick, called by a one-second timer,
 * finishes delayed clearings, ends shelvings and retries queued journal writes. Every transition
 * passes through journal(), which writes a row, counts the change and emits transition() and
 * changed(). On start restore() replays the journal rows through applyRows to rebuild the alarms
 * still listed; a read-only engine keeps calling follow() to apply the rows another program
 * appends.
 */
#include "alarms/alarmengine.h"

#include "link/model.h"
#include "tables/table.h"

#include <QStringList>

#include <algorithm>

namespace qta {

namespace {
// The fault bits with an alarm of their own.
struct FaultBit {
    int bit;
    AlarmKind kind;
    const char* key;
};
// Bits 3..6 have no entry here; they share one UnknownFault alarm through kUnknownBits.
constexpr std::array<FaultBit, 4> kFaultBits = {{{0, AlarmKind::OutputDead, "awaria0"},
                                                 {1, AlarmKind::NoGoodLine, "awaria1"},
                                                 {2, AlarmKind::Generator, "awaria2"},
                                                 {7, AlarmKind::SafetyBreaker, "awaria7"}}};
constexpr int kUnknownBits = 0x78; // bits 3..6
const QString kUnknownKey = QStringLiteral("awaria3-6");
const QString kLinkKey = QStringLiteral("polaczenie");
const QString kTransferKey = QStringLiteral("przelaczenie");
const QString kSlowTransferKey = QStringLiteral("przelaczenie-dlugie");
QString lineKey(int n) { return QStringLiteral("linia%1").arg(n); }

// The key and kind of a journal row's alarm text; false for a text this
// program does not write.
bool keyOfText(const QString& text, QString& key, AlarmKind& kind, int& line) {
    line = 0;
    for (const FaultBit& f : kFaultBits)
        if (text == alarmText(f.kind)) {
            key = QLatin1String(f.key);
            kind = f.kind;
            return true;
        }
    if (text.startsWith(QStringLiteral("Nieznana awaria"))) {
        key = kUnknownKey;
        kind = AlarmKind::UnknownFault;
        return true;
    }
    if (text == alarmText(AlarmKind::LinkLost)) {
        key = kLinkKey;
        kind = AlarmKind::LinkLost;
        return true;
    }
    if (text == alarmText(AlarmKind::SlowTransfer)) {
        key = kSlowTransferKey;
        kind = AlarmKind::SlowTransfer;
        return true;
    }
    if (text.startsWith(QStringLiteral("Przełączenie zasilania"))) {
        key = kTransferKey;
        kind = AlarmKind::Transfer;
        return true;
    }
    // Tries the three programs whose line names differ (N3, generator, right section); other
    // programs produce one of these same texts, so every LineBad text this program writes can be
    // matched.
    for (int program : {int(ProgN1N2N3), int(ProgN1N2G), int(ProgN1N2S)})
        for (int n = 1; n <= 3; ++n)
            if (text == alarmText(AlarmKind::LineBad, n, program)) {
                key = lineKey(n);
                kind = AlarmKind::LineBad;
                line = n;
                return true;
            }
    return false;
}
} // namespace

TAlarmEngine::TAlarmEngine(QObject* parent)
    : QObject(parent), clock_([] { return QDateTime::currentDateTime(); }),
      user_(currentUserName()) {
    // One-second period sets how finely the flicker delay and the shelving deadline are kept.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TAlarmEngine::tick);
    timer_.start();
}

// Switching a kind off starts the clearing of its active alarms; setCondition forces the condition
// off for a disabled kind anyway. The loop is safe because entry() only finds existing keys here
// and never inserts.
void TAlarmEngine::setSettings(const TAlarmSettings& settings) {
    settings_ = settings;
    // An alarm switched off goes its way to normal like a cleared one.
    for (auto& [key, e] : entries_)
        if (!settings_.isEnabled(e.alarm.kind) && e.alarm.active())
            setCondition(key, e.alarm.kind, e.alarm.line, false, e.alarm.text);
    // With a zero flicker delay the clearings above have already happened; otherwise tick clears
    // those whose delay has already run out.
    tick();
    Q_EMIT changed();
}

// Creates the entry on first use with the priority from the kind table; an existing entry keeps
// its kind, line and state.
TAlarmEngine::Entry& TAlarmEngine::entry(const QString& key, AlarmKind kind, int line) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        Entry e;
        e.alarm.key = key;
        e.alarm.kind = kind;
        e.alarm.line = line;
        e.alarm.priority = alarmKindInfo(kind).priority;
        it = entries_.emplace(key, std::move(e)).first;
    }
    return it->second;
}

// ---------------------------------------------------------------- inputs

void TAlarmEngine::status(int awaria, int program, int activeLine,
                          const std::array<int, 3>& lineStates) {
    // Example: awaria = 0x81 sets bits 0 and 7, so OutputDead and SafetyBreaker are on and
    // NoGoodLine and Generator are off.
    for (const FaultBit& f : kFaultBits)
        setCondition(QLatin1String(f.key), f.kind, 0, (awaria >> f.bit) & 1, alarmText(f.kind));
    setCondition(kUnknownKey, AlarmKind::UnknownFault, 0, (awaria & kUnknownBits) != 0,
                 alarmText(AlarmKind::UnknownFault, 0, 0, awaria));
    for (int n = 1; n <= 3; ++n)
        setCondition(lineKey(n), AlarmKind::LineBad, n,
                     programUsesLine(program, n) && lineStates[size_t(n - 1)] == 0,
                     alarmText(AlarmKind::LineBad, n, program));
    // lastActiveLine_ starts at -1, so the first reply only records the active line and raises no
    // transfer.
    if (lastActiveLine_ >= 0 && activeLine != lastActiveLine_)
        notifyTransfer(activeLine, program);
    lastActiveLine_ = activeLine;
}

void TAlarmEngine::linkLost() {
    setCondition(kLinkKey, AlarmKind::LinkLost, 0, true, alarmText(AlarmKind::LinkLost));
}

void TAlarmEngine::linkUp() {
    if (entries_.count(kLinkKey))
        setCondition(kLinkKey, AlarmKind::LinkLost, 0, false, alarmText(AlarmKind::LinkLost));
}

void TAlarmEngine::linkClosed() { linkUp(); }

// Raising is immediate; clearing waits for the flicker delay. Turning a condition on again during
// the delay cancels the pending clearing with nothing journaled.
void TAlarmEngine::setCondition(const QString& key, AlarmKind kind, int line, bool on,
                                const QString& text) {
    if (on && !settings_.isEnabled(kind))
        on = false;
    // A condition that is off and never had an entry creates none, so idle keys never fill the
    // map.
    if (!on && !entries_.count(key))
        return; // nothing to clear
    Entry& e = entry(key, kind, line);
    e.condition = on;
    TAlarm& a = e.alarm;
    if (on) {
        e.clearingSince = QDateTime();
        // Already active: a repeat of the same condition changes nothing and journals nothing.
        if (a.active())
            return;
        a.state = AlarmState::ActiveUnacked;
        a.text = text;
        a.raised = clock_();
        a.cleared = QDateTime();
        journal(e, AlarmTransition::Raised, a.raised);
        return;
    }
    // A clearing already pending keeps its first start time, so the "Ustąpił" row carries the
    // moment the condition first went away.
    if (!a.active() || e.clearingSince.isValid())
        return;
    e.clearingSince = clock_();
    // With a zero flicker delay the alarm clears at once; otherwise tick clears it later.
    if (settings_.flickerSeconds <= 0)
        clear(e);
}

// Example: flicker 5 s and the condition gone at 10:00:00; the tick at 10:00:05 calls this and the
// row is dated 10:00:00. An acknowledged alarm goes straight to Normal; an unacknowledged one
// waits in ClearedUnacked.
void TAlarmEngine::clear(Entry& e) {
    TAlarm& a = e.alarm;
    a.cleared = e.clearingSince;
    e.clearingSince = QDateTime();
    a.state = a.state == AlarmState::ActiveAcked ? AlarmState::Normal : AlarmState::ClearedUnacked;
    journal(e, AlarmTransition::Cleared, a.cleared);
}

void TAlarmEngine::notifyTransfer(int activeLine, int program) {
    if (!settings_.isEnabled(AlarmKind::Transfer))
        return;
    // One entry for every transfer: a later one overwrites the text and time and journals another
    // "Wystąpił" row, even if the earlier one was not acknowledged.
    Entry& e = entry(kTransferKey, AlarmKind::Transfer, 0);
    TAlarm& a = e.alarm;
    a.state = AlarmState::ClearedUnacked; // a notification has no active state
    a.text = alarmText(AlarmKind::Transfer, 0, program, 0, activeLine);
    a.raised = clock_();
    a.cleared = QDateTime();
    journal(e, AlarmTransition::Raised, a.raised);
}

void TAlarmEngine::slowTransfer() {
    if (readOnly() || !settings_.isEnabled(AlarmKind::SlowTransfer))
        return;
    Entry& e = entry(kSlowTransferKey, AlarmKind::SlowTransfer, 0);
    TAlarm& a = e.alarm;
    a.state = AlarmState::ClearedUnacked; // a notification has no active state
    a.text = alarmText(AlarmKind::SlowTransfer);
    a.raised = clock_();
    a.cleared = QDateTime();
    journal(e, AlarmTransition::Raised, a.raised);
}

void TAlarmEngine::tick() {
    const QDateTime now = clock_();
    const qint64 flickerMs = qint64(settings_.flickerSeconds) * 1000;
    for (auto& [key, e] : entries_) {
        // msecsTo counts from the clearing start to now, so the delay is measured from when the
        // condition went away, not from the tick.
        if (e.clearingSince.isValid() && e.clearingSince.msecsTo(now) >= flickerMs)
            clear(e);
        if (e.alarm.shelved() && e.alarm.shelvedUntil <= now) {
            // The "Koniec wyciszenia" row carries the deadline, not the tick time, which may be up
            // to a second later, or much later after restore().
            const QDateTime ended = e.alarm.shelvedUntil;
            e.alarm.shelvedUntil = QDateTime();
            journal(e, AlarmTransition::Unshelved, ended);
        }
    }
    // Rows queued after a failed write are retried on every tick; journalFailing_ is reset only on
    // success.
    if (journal_ && journal_->queued() > 0) {
        try {
            journal_->flush();
            journalFailing_ = false;
        } catch (const ETable&) {
            // Reported when it first failed; tried again at the next tick.
        }
    }
}

// ---------------------------------------------------------------- operator

QString TAlarmEngine::acknowledge(const QString& key, const QString& remark, const QString& who) {
    if (readOnly())
        return QStringLiteral("Tylko do odczytu: dziennik alarmów prowadzi inny program.");
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.alarm.unacknowledged())
        return QStringLiteral("Ten alarm nie czeka na potwierdzenie.");
    if (const QString problem = TAlarmJournal::remarkProblem(remark); !problem.isEmpty())
        return QStringLiteral("Alarmu nie potwierdzono. ") + problem;
    TAlarm& a = it->second.alarm;
    // ActiveUnacked becomes ActiveAcked; ClearedUnacked becomes Normal and so leaves the list,
    // though the entry stays in the map.
    a.state = a.state == AlarmState::ActiveUnacked ? AlarmState::ActiveAcked : AlarmState::Normal;
    a.who = who.isEmpty() ? user_ : who;
    a.remark = remark;
    journal(it->second, AlarmTransition::Acknowledged, clock_(), a.who, remark);
    return {};
}

// A refused remark is checked once here, before any alarm is touched, so either all eligible
// alarms are tried or none.
int TAlarmEngine::acknowledgeAll(const QString& who, const QString& remark) {
    if (!TAlarmJournal::remarkProblem(remark).isEmpty())
        return 0;
    QStringList keys;
    for (const TAlarm& a : listed())
        if (a.unacknowledged())
            keys << a.key;
    // Oldest first, so the journal reads in the order they were raised.
    std::reverse(keys.begin(), keys.end());
    int n = 0;
    for (const QString& k : keys)
        n += acknowledge(k, remark, who).isEmpty() ? 1 : 0;
    return n;
}

QString TAlarmEngine::shelve(const QString& key, const QString& who) {
    if (readOnly())
        return QStringLiteral("Tylko do odczytu: dziennik alarmów prowadzi inny program.");
    auto it = entries_.find(key);
    // Only listed alarms can be shelved; a shelving already running is not extended.
    if (it == entries_.end() || !it->second.alarm.listed())
        return QStringLiteral("Tego alarmu nie ma na liście.");
    TAlarm& a = it->second.alarm;
    if (a.shelved())
        return QStringLiteral("Alarm jest już wyciszony do %1.")
            .arg(a.shelvedUntil.toString(QStringLiteral("HH:mm")));
    const QDateTime now = clock_();
    // The deadline is one hour (kShelveMs) from now; tick ends it and journals "Koniec
    // wyciszenia".
    a.shelvedUntil = now.addMSecs(kShelveMs);
    a.who = who.isEmpty() ? user_ : who;
    a.remark.clear();
    journal(it->second, AlarmTransition::Shelved, now, a.who);
    return {};
}

// The name is cut to whatever room the tail leaves in kUserWidth; max with 0 keeps left() from
// getting a negative count when the tail alone fills the field.
QString TAlarmEngine::channelUser(const QString& name, const QString& channel) {
    // Too long a name is shortened; the channel stays whole.
    const QString tail = TAlarmJournal::fitUser(QStringLiteral(" (") + channel + u')');
    return TAlarmJournal::fitUser(name.simplified())
               .left(std::max<qsizetype>(0, TAlarmJournal::kUserWidth - tail.size())) +
           tail;
}

// ---------------------------------------------------------------- journal

void TAlarmEngine::journal(Entry& e, AlarmTransition t, const QDateTime& when, const QString& who,
                           const QString& remark) {
    // Counted even without a journal or when the write fails, so changes tracks transitions, not
    // rows written.
    ++e.alarm.changes;
    if (journal_) {
        try {
            journal_->append({when, e.alarm.text, priorityText(e.alarm.priority), transitionText(t),
                              who, remark});
            journalFailing_ = false;
        } catch (const ETable& err) {
            // Only the first failure in a row is reported; the flag clears on the next successful
            // append or flush.
            if (!journalFailing_) {
                journalFailing_ = true;
                Q_EMIT journalFailed(
                    QStringLiteral("Nie zapisano zmiany alarmu w dzienniku (%1 wierszy czeka na "
                                   "zapis): %2")
                        .arg(journal_->queued())
                        .arg(err.message()));
            }
        }
    }
    // Emitted whether or not the row was written, so the windows always follow the alarm state.
    Q_EMIT transition(e.alarm, t);
    Q_EMIT changed();
}

bool TAlarmEngine::readOnly() const { return journal_ && journal_->readOnly(); }

void TAlarmEngine::restore() {
    if (!journal_)
        return;
    const std::vector<TAlarmJournalRow> rows = journal_->readAll();
    applyRows(rows);
    // Records how many rows are applied so follow() continues from the next one.
    rowsRead_ = int(rows.size());
    Q_EMIT changed();
    Q_EMIT restored();
    // Runs tick so a shelving that expired while the program was stopped ends now.
    tick(); // a shelving that ran out while the program was not running ends now
}

void TAlarmEngine::follow() {
    if (!readOnly())
        return;
    journal_->refresh();
    const int n = journal_->rowCount();
    if (n == rowsRead_)
        return;
    // A shorter journal means a different file: the alarms are rebuilt from its first row.
    if (n < rowsRead_) { // another journal in its place: read it whole
        entries_.clear();
        rowsRead_ = 0;
    }
    applyRows(journal_->readRows(rowsRead_, n - rowsRead_));
    rowsRead_ = n;
    Q_EMIT changed();
}

void TAlarmEngine::applyRows(const std::vector<TAlarmJournalRow>& rows) {
    for (const TAlarmJournalRow& row : rows) {
        QString key;
        AlarmKind kind;
        int line;
        // Rows with text this program does not write are skipped.
        if (!keyOfText(row.alarm, key, kind, line))
            continue;
        TAlarm& a = entry(key, kind, line).alarm;
        if (row.stan == transitionText(AlarmTransition::Raised)) {
            a.text = row.alarm;
            a.raised = row.czas;
            a.cleared = QDateTime();
            // Replays the same state changes as the live engine; a notification's "Wystąpił"
            // leaves it waiting for acknowledgement without an active state.
            a.state = a.notification() ? AlarmState::ClearedUnacked : AlarmState::ActiveUnacked;
        } else if (row.stan == transitionText(AlarmTransition::Acknowledged)) {
            if (a.state == AlarmState::ActiveUnacked)
                a.state = AlarmState::ActiveAcked;
            else if (a.state == AlarmState::ClearedUnacked)
                a.state = AlarmState::Normal;
        } else if (row.stan == transitionText(AlarmTransition::Cleared)) {
            a.cleared = row.czas;
            if (a.state == AlarmState::ActiveUnacked)
                a.state = AlarmState::ClearedUnacked;
            else if (a.state == AlarmState::ActiveAcked)
                a.state = AlarmState::Normal;
        } else if (row.stan == transitionText(AlarmTransition::Shelved)) {
            // The shelving deadline is rebuilt from the row time plus one hour, the same as
            // shelve() sets.
            a.shelvedUntil = row.czas.addMSecs(kShelveMs);
        } else if (row.stan == transitionText(AlarmTransition::Unshelved)) {
            a.shelvedUntil = QDateTime();
        }
    }
    // Alarms back to normal and not shelved are dropped.
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it->second;
        if (!e.alarm.listed()) {
            it = entries_.erase(it);
            continue;
        }
        // Whether a restored active condition still holds, the next status
        // reply tells; until then it stands.
        e.condition = e.alarm.active();
        ++it;
    }
}

// ---------------------------------------------------------------- view

std::vector<TAlarm> TAlarmEngine::listed() const {
    std::vector<TAlarm> out;
    for (const auto& [key, e] : entries_)
        if (e.alarm.listed())
            out.push_back(e.alarm);
    // Newest raised first; stable_sort keeps map (key) order among alarms raised at the same
    // moment.
    std::stable_sort(out.begin(), out.end(),
                     [](const TAlarm& a, const TAlarm& b) { return a.raised > b.raised; });
    return out;
}

const TAlarm* TAlarmEngine::alarm(const QString& key) const {
    const auto it = entries_.find(key);
    // Points into the map; the pointer stays valid until applyRows drops the entry or follow()
    // clears the map.
    return it == entries_.end() ? nullptr : &it->second.alarm;
}

int TAlarmEngine::unacknowledgedCount() const {
    int n = 0;
    for (const auto& [key, e] : entries_)
        n += e.alarm.unacknowledged() && !e.alarm.shelved() ? 1 : 0;
    return n;
}

bool TAlarmEngine::highPriorityUnacknowledged() const {
    for (const auto& [key, e] : entries_)
        if (e.alarm.unacknowledged() && !e.alarm.shelved() &&
            e.alarm.priority == AlarmPriority::High)
            return true;
    return false;
}

} // namespace qta
