// The transfers of one controller's load, kept: the detector fed with every
// status reply, each closed record appended to przelaczenia.dbf, the open
// record in przelaczenie.json beside it (rewritten at each milestone, so that
// the next run, after a restart or a kill, closes it with what was measured),
// and "Przełączenie dłuższe niż dopuszczalne" when a transfer took longer
// than the alarm settings allow.
#pragma once

#include "transfers/transferdetector.h"
#include "transfers/transferjournal.h"

#include <QElapsedTimer>
#include <QObject>
#include <array>
#include <memory>

namespace qta {

class TAlarmEngine;

class TTransferWatch : public QObject {
    Q_OBJECT
public:
    explicit TTransferWatch(TAlarmEngine& alarms, QObject* parent = nullptr);
    ~TTransferWatch() override;

    // Opens the journal (made when missing) and closes the record a previous
    // run left open in `statePath`. What failed is returned (Polish, empty
    // when nothing did); the transfers are still measured, and rows that
    // could not be written wait for the next try.
    QString open(const QString& journalPath, const QString& statePath);
    // Another program writes the journal: read it only (none yet: nothing).
    QString openReadOnly(const QString& journalPath);
    void close();

    // A status reply, stamped on arrival.
    void status(int program, int activeLine, const std::array<int, 3>& lineStates);
    // The watchdog found the link silent, or the user closed it.
    void linkLost();

    TTransferJournal* journal() const { return journal_.get(); }
    const TTransferDetector& detector() const { return detector_; }

Q_SIGNALS:
    // A record closed and was handed to the journal.
    void recorded(const TTransferRecord& record);
    // Writing the journal or the state failed (each kind once until it works
    // again), in Polish.
    void problem(const QString& text);

private:
    void closed(const TTransferRecord& record);
    void storeState();
    void flushJournal();

    TAlarmEngine& alarms_;
    TTransferDetector detector_;
    std::unique_ptr<TTransferJournal> journal_;
    QString statePath_;
    QElapsedTimer clock_;
    bool journalFailing_ = false;
    bool stateFailing_ = false;
};

} // namespace qta
