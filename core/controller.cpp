/*
 * Runs the monitoring program's core without widgets. It keeps the controller state, talks to the
 * controller over the port, and turns each reply frame into state, table rows, alarm and transfer
 * updates and status texts shown through TMainView. Received bytes go from ComPortRxChar into the
 * receiver Rx. A completed frame is handled later by a queued COM_Rx_Complete, which restarts the
 * Timer2 watchdog and dispatches on the reply code to one decode method. Timer2 closes and reopens
 * a silent port, Timer4 serves queued re-reads, and Timer3 toggles Tykacz. The tables are opened
 * by openTables (writer) or openTablesReadOnly (follower, polled by ReadOnlyFollow), and closeAll
 * ends a run.
 */
#include "core/controller.h"

#include "link/eventrecord.h"
#include "settings/controllerfile.h"
#include "tables/table.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>

namespace qta {

namespace {
// kConnected is followed by Konfig.Id in panel 0; kLost is shown when the watchdog closes a silent
// port, and kLostRetry when reopening it failed.
const QString kConnected = QStringLiteral("Połączono z QTA504 - v. ");
const QString kLost = QStringLiteral("Brak połączenia...");
const QString kLostRetry = QStringLiteral("Brak połączenia..");
const QString kConnect = QStringLiteral("Połącz");
const QString kDisconnect = QStringLiteral("Rozłącz");

// Column names of linia.dbf in the order of the nine voltage words of a status reply:
// appendLiniaRow writes u[i] into kLiniaFields[i].
constexpr std::array<const char*, 9> kLiniaFields = {"N1L1", "N1L2", "N1L3", "N2L1", "N2L2",
                                                     "N2L3", "N3L1", "N3L2", "N3L3"};
} // namespace

TQTA504Core::TQTA504Core(TMainView* view, QObject* parent) : QObject(parent), view_(view) {
    // The port's receive callback is routed into ComPortRxChar, which starts the receive path.
    ComPort.OnRxChar = [this](QObject* sender, int count) { ComPortRxChar(sender, count); };
    // A network port says why it was lost (refused, dropped by the server ...)
    // at once; the watchdog then retries as for a serial port.
    connect(&ComPort, &TComPort::lost, this, [this] {
        // The reason is shown only while the link counts as OK and the port gives one; otherwise
        // the watchdog's own text in panel 0 stands.
        if (Flaga_Kom.OK && !ComPort.failureText().isEmpty())
            view_->setStatusPanel(0, kLost + u' ' + ComPort.failureText());
    });

    // Timer2 starts at 3 s for the first connection; each handled frame resets it to 1.5 s, and
    // the watchdog uses 1 s while it reopens the port.
    Timer1.setInterval(2000);
    Timer2.setInterval(3000);
    Timer3.setInterval(1000);
    Timer4.setInterval(1000);
    Timer5.setInterval(1000);
    Timer5.setSingleShot(true); // every tick disables it: one tick per arming
    // Single-shot: each record request arms one reply timeout.
    RecordTimeout.setInterval(kRecordReplyTimeoutMs);
    RecordTimeout.setSingleShot(true);

    connect(&Transfers, &TTransferWatch::problem, this,
            [this](const QString& text) { view_->reportError(text); });
    connect(&Timer1, &QTimer::timeout, this, &TQTA504Core::Timer1Timer);
    connect(&Timer2, &QTimer::timeout, this, &TQTA504Core::Timer2Timer);
    connect(&Timer3, &QTimer::timeout, this, &TQTA504Core::Timer3Timer);
    connect(&Timer4, &QTimer::timeout, this, &TQTA504Core::Timer4Timer);
    connect(&Timer5, &QTimer::timeout, this, &TQTA504Core::Timer5Timer);
    connect(&RecordTimeout, &QTimer::timeout, this, &TQTA504Core::onRecordTimeout);
    // Voltage rows are not synced at each post (see openTables), so this timer flushes them; a
    // failure is reported only once, through liniaFailReported_.
    LiniaSync.setInterval(kLiniaSyncMs);
    connect(&LiniaSync, &QTimer::timeout, this, [this] {
        try {
            if (linia_ && linia_->Active())
                linia_->Sync();
        } catch (const std::exception& e) {
            reportTableFailure(liniaFailReported_, QString::fromUtf8(e.what()));
        }
    });

    // Timer2 and Timer3 run from the start; Timer1 is enabled by the main window.
    Timer2.start();
    Timer3.start();
}

TQTA504Core::~TQTA504Core() = default;

void TQTA504Core::setDataFolder(const QString& folder) {
    // Made absolute at once, so that a later change of the current directory cannot move the data
    // folder; empty keeps the current-directory behaviour.
    dataFolder_ = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
}

QString TQTA504Core::dataFolder() const {
    return dataFolder_.isEmpty() ? QDir::currentPath() : dataFolder_;
}

QString TQTA504Core::dataPath(const QString& name) const {
    if (dataFolder_.isEmpty())
        return rejestrPath(name);
    // For example, folder "/d" and name "linia.dbf" give "/d/rejestr/linia.dbf"; cleanPath removes
    // doubled separators.
    return QDir::cleanPath(dataFolder_ + QLatin1String("/rejestr/") + name);
}

QString TQTA504Core::settingsPath() const { return dataPath(QStringLiteral("ustawienia.ini")); }

QString TQTA504Core::controllerFilePath() const { return dataPath(kControllerFileName); }

// ---------------------------------------------------------------- tables

void TQTA504Core::openTables() {
    rejestr_ = std::make_unique<TTable>(dataPath(QStringLiteral("rejestr.dbf")));
    rejestr_->Open();
    // -1 (empty table, unreadable or out-of-range INDEKS) becomes 0, meaning no stored record.
    const int last = lastStoredIndex(); // moves to the last row and reads its INDEKS
    Konfig.Baza_Last_Rekord = last < 0 ? 0 : last;

    linia_ = std::make_unique<TTable>(dataPath(QStringLiteral("linia.dbf")));
    linia_->Open();
    // A row a second: synced every few seconds rather than at every row.
    linia_->setSyncEveryPost(false);
    LiniaSync.start();
    linia_->Last();
    // The start row: the current time and nine zero voltages.
    appendLiniaRow({});

    // Settings problems are gathered and reported as one message joined by "; "; the alarms still
    // get the settings that loaded.
    QStringList problems;
    Alarmy.setSettings(TAlarmSettings::load(settingsPath(), &problems));
    if (!problems.isEmpty())
        view_->reportError(QStringLiteral("Ustawienia alarmów w %1: %2")
                               .arg(settingsPath(), problems.join(QStringLiteral("; "))));
    try {
        // The engine is given the journal before ownership moves to alarmJournal_. On any failure
        // both are cleared, so Alarmy holds no pointer to a journal that has been destroyed.
        auto journal = std::make_unique<TAlarmJournal>(dataPath(QStringLiteral("alarmy.dbf")));
        journal->open();
        Alarmy.setJournal(journal.get());
        alarmJournal_ = std::move(journal);
        Alarmy.restore();
    } catch (const std::exception& e) {
        Alarmy.setJournal(nullptr);
        alarmJournal_.reset();
        view_->reportError(QString::fromUtf8(e.what()));
    }
    // Transfers.open returns error text, empty on success; a failure is reported, not raised.
    if (const QString p = Transfers.open(dataPath(QStringLiteral("przelaczenia.dbf")),
                                         dataPath(QStringLiteral("przelaczenie.json")));
        !p.isEmpty())
        view_->reportError(p);
}

void TQTA504Core::openTablesReadOnly() {
    readOnly_ = true;
    Timer2.stop(); // no watchdog: this program never opens the port
    rejestr_ = std::make_unique<TTable>(dataPath(QStringLiteral("rejestr.dbf")));
    rejestr_->OpenReadOnly();
    // Read-only start: no start row is appended, and the port and Timer2 stay off.
    const int last = lastStoredIndex();
    Konfig.Baza_Last_Rekord = last < 0 ? 0 : last;
    linia_ = std::make_unique<TTable>(dataPath(QStringLiteral("linia.dbf")));
    linia_->OpenReadOnly();
    linia_->Last();

    Alarmy.setSettings(TAlarmSettings::load(settingsPath()));
    openAlarmJournalReadOnly();
    if (const QString p = Transfers.openReadOnly(dataPath(QStringLiteral("przelaczenia.dbf")));
        !p.isEmpty())
        view_->reportError(p);
    ReadOnlyFollow.setInterval(kReadOnlyFollowMs);
    // UniqueConnection keeps a second call from connecting followReadOnly twice.
    connect(&ReadOnlyFollow, &QTimer::timeout, this, &TQTA504Core::followReadOnly,
            Qt::UniqueConnection);
    ReadOnlyFollow.start();
}

void TQTA504Core::openAlarmJournalReadOnly() {
    const QString journal = dataPath(QStringLiteral("alarmy.dbf"));
    if (!QFileInfo::exists(journal))
        return; // the writer makes it; the follow opens it then
    try {
        auto j = std::make_unique<TAlarmJournal>(journal);
        j->openReadOnly();
        Alarmy.setJournal(j.get());
        alarmJournal_ = std::move(j);
        Alarmy.restore();
    } catch (const std::exception& e) {
        Alarmy.setJournal(nullptr);
        alarmJournal_.reset();
        // Stops followReadOnly from trying this journal again after the failure has been reported.
        alarmFollowFailed_ = true;
        view_->reportError(QString::fromUtf8(e.what()));
    }
}

void TQTA504Core::followReadOnly() {
    // The rows the writer has appended since: the windows learn of them as
    // they would of rows this program wrote.
    try {
        // The counts are taken before Refresh, so growth since the last poll can be measured.
        const int events = rejestr_ ? rejestr_->RecordCount() : 0;
        const int rows = linia_ ? linia_->RecordCount() : 0;
        if (rejestr_ && rejestr_->Active())
            rejestr_->Refresh();
        if (linia_ && linia_->Active())
            linia_->Refresh();
        if (rejestr_ && rejestr_->RecordCount() > events) {
            const int last = lastStoredIndex();
            Konfig.Baza_Last_Rekord = last < 0 ? 0 : last;
            // One signal carries the newest INDEKS, even when several rows arrived since the last
            // poll.
            Q_EMIT eventRowAppended(Konfig.Baza_Last_Rekord);
        }
        if (linia_ && linia_->RecordCount() > rows)
            Q_EMIT statusRowAppended();
    } catch (const std::exception& e) {
        reportTableFailure(liniaFailReported_, QString::fromUtf8(e.what()));
    }
    // The alarms as the writer journals them: an acknowledgement made there
    // (the collector's console, MQTT) shows here within the follow period.
    // A journal that failed to open is not tried again (it was reported).
    // The transfer journal the writer makes on its first start after this
    // program opened the folder.
    if (!Transfers.journal() && !transferFollowFailed_) {
        // Tried on each poll until the journal exists; once Transfers.journal() is set, or after
        // one reported failure, it is not tried again.
        if (const QString p = Transfers.openReadOnly(dataPath(QStringLiteral("przelaczenia.dbf")));
            !p.isEmpty()) {
            transferFollowFailed_ = true;
            view_->reportError(p);
        }
    }
    if (!alarmJournal_ && !alarmFollowFailed_) {
        openAlarmJournalReadOnly();
        // A freshly opened journal is restored, not followed, so following starts on the next
        // poll.
        return;
    }
    try {
        if (alarmJournal_)
            Alarmy.follow();
    } catch (const std::exception& e) {
        // A separate once-only flag, so a journal failure is not hidden by an earlier table
        // failure.
        reportTableFailure(alarmFollowReported_, QString::fromUtf8(e.what()));
    }
}

void TQTA504Core::closeAll() {
    // Every timer stops first, so no tick touches a table or the port while they close.
    ReadOnlyFollow.stop();
    Timer1.stop();
    Timer2.stop();
    Timer4.stop();
    Timer5.stop();
    RecordTimeout.stop();
    LiniaSync.stop();
    Relink.cancel();
    QString error;
    // Detached from the engine before it closes, so alarms cannot write to a closed journal.
    Alarmy.setJournal(nullptr);
    if (alarmJournal_)
        alarmJournal_->close();
    Transfers.close();
    if (rejestr_)
        rejestr_->Close();
    // The end row of zeros is written only by the writer; its error is kept and reported after the
    // port has closed, so the rest of shutdown still runs.
    if (linia_ && linia_->Active() && !readOnly_) {
        try {
            appendLiniaRow({});
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    if (linia_)
        linia_->Close();
    ComPort.Close();
    if (!error.isEmpty())
        view_->reportError(error);
}

int TQTA504Core::lastStoredIndex() const {
    if (!rejestr_ || !rejestr_->Active() || rejestr_->RecordCount() == 0)
        return -1;
    try {
        // Moves the table cursor to the last row as a side effect. INDEKS outside 0 to 65535
        // counts as none; for example, 70000 gives -1.
        rejestr_->Last();
        const qint64 v = rejestr_->FieldByName(QStringLiteral("INDEKS")).asInteger();
        return v < 0 || v > 65535 ? -1 : int(v);
    } catch (const ETable&) {
        return -1;
    }
}

void TQTA504Core::appendLiniaRow(const std::array<int, 9>& u) {
    // Raises ETable when the table is missing; callers catch it and report it once.
    if (!linia_)
        throw ETable(QStringLiteral("Tabela linia.dbf nie jest otwarta"));
    linia_->Append();
    // One row: CZAS holds the current time, followed by the nine integers in kLiniaFields order.
    linia_->FieldByName(QStringLiteral("CZAS")).setAsDateTime(QDateTime::currentDateTime());
    for (size_t i = 0; i < kLiniaFields.size(); ++i)
        linia_->FieldByName(QLatin1String(kLiniaFields[i])).setAsInteger(u[i]);
    linia_->Post();
}

void TQTA504Core::reportTableFailure(bool& reported, const QString& message) {
    // A failing table is reported once; status replies come every second and
    // would otherwise stack error boxes without end.
    if (reported)
        return;
    // The caller's flag is reset after a later success, so a fresh failure is reported again.
    reported = true;
    view_->reportError(message);
}

// ---------------------------------------------------------------- requests

void TQTA504Core::send(const QByteArray& frame, bool needOk) {
    // Requests that need a confirmed link require Flaga_Kom.OK; the identifier request needs only
    // a connected port.
    if ((needOk && !Flaga_Kom.OK) || !ComPort.Connected())
        return;
    try {
        ComPort.TransmitBytes(frame);
    } catch (const EComPort&) {
        Flaga_Kom.OK = false; // stops the requests and the watchdog until reconnected
    }
}

// Each request builds its frame and goes through send; only the identifier request skips the OK
// check.
void TQTA504Core::RS_ReceiveParam() { send(buildFrame(TxAskConfig), true); }
void TQTA504Core::RS_ReceiveDostosuj() { send(buildFrame(TxAskCustom), true); }
void TQTA504Core::RS_Identyfikator() { send(buildFrame(TxAskIdentifier), false); }
void TQTA504Core::RS_RequestRecord(int numer) { send(recordRequest(numer), true); }

// ---------------------------------------------------------------- receive path

void TQTA504Core::ComPortRxChar(QObject*, int count) {
    QByteArray bytes;
    // ReadStr returns how many bytes it read; nothing is fed when it reads none.
    const int n = ComPort.ReadStr(bytes, count);
    if (n > 0)
        receiveBytes(bytes);
}

void TQTA504Core::receiveBytes(const QByteArray& bytes) {
    // feed returns true when the bytes complete a frame.
    if (Rx.feed(bytes))
        postFrameComplete();
}

void TQTA504Core::postFrameComplete() {
    // The handler runs after the receive event has returned.
    QMetaObject::invokeMethod(this, &TQTA504Core::COM_Rx_Complete, Qt::QueuedConnection);
}

void TQTA504Core::COM_Rx_Complete() {
    // A queued call that finds no complete frame does nothing.
    if (!Rx.complete())
        return;
    const int code = Rx.code();
    QString error;
    try {
        // Any frame restarts the watchdog at 1.5 s, so Timer2 fires only after 1.5 s without a
        // frame.
        Timer2.stop();
        Timer2.setInterval(1500);
        Timer2.start();
        UART_Connect = true;
        view_->setConnectCaption(kDisconnect);
        view_->setStatusPanel(0, kConnected + Konfig.Id);
        Alarmy.linkUp();
        // linkLost_ is set by Timer2; the re-read runs only when the link is OK again.
        if (linkLost_ && Flaga_Kom.OK) {
            // Back after a loss: whatever answers now is read again.
            linkLost_ = false;
            Relink.start();
        }

        // Unknown codes are ignored, but the receiver is still re-armed and frameHandled is still
        // emitted.
        switch (code) {
        case RxStatus: decodeStatus(); break;
        case RxConfig: decodeConfig(); break;
        case RxRecord: decodeRecord(); break;
        case RxCustom: decodeCustom(); break;
        case RxIdentifier: decodeIdentifier(); break;
        case RxNewest: decodeNewest(); break;
        default: break;
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Re-armed whatever happened above; bytes held meanwhile are fed now.
    const bool another = Rx.rearm();
    if (another)
        postFrameComplete();
    if (!error.isEmpty())
        view_->reportError(error);
    // Emitted even when decoding raised, after the error was reported.
    Q_EMIT frameHandled(code);
}

void TQTA504Core::decodeStatus() {
    const int previous = Aktywny_Program;
    std::array<int, 9> u{};
    for (int i = 0; i < 9; ++i)
        u[i] = Rx.word(2 * i);
    for (int n = 1; n <= 3; ++n) {
        TLinia1& l = linia(n);
        for (int k = 1; k <= 3; ++k)
            l.U[k] = u[(n - 1) * 3 + k - 1];
        const int faults = Rx.payload(17 + n);
        for (int k = 1; k <= 3; ++k) {
            // Bits 0 to 2 set the Min flags and bits 3 to 5 the Max flags; faults = 0x09 sets
            // Error_Min[1] and Error_Max[1] to -1.
            l.Error_Min[k] = (faults >> (k - 1)) & 1 ? -1 : 0;
            l.Error_Max[k] = (faults >> (k + 2)) & 1 ? -1 : 0;
        }
    }
    Aktywny_Program = Rx.payload(21) >> 4;
    Aktywna_Linia = Rx.payload(21) & 0x0F;
    const int states = Rx.payload(22);
    // Two bits per line, with Linia_1 in bits 4 and 5.
    Linia_1.Status = (states >> 4) & 3;
    Linia_2.Status = (states >> 2) & 3;
    Linia_3.Status = states & 3;
    Konfig.Awaria = Rx.payload(23);

    if (Konfig.Awaria != 0) {
        // Timer3 flips Tykacz each second, so panel 1 alternates between the text and empty.
        view_->setStatusPanel(1, Tykacz ? QStringLiteral("Awaria !") : QString());
        QString texts;
        if (Konfig.Awaria & 0x01)
            texts += QStringLiteral("Brak napięcia na linii wyjściowej, ");
        if (Konfig.Awaria & 0x02)
            texts += QStringLiteral("Brak dobrych linii zasilających");
        if (Konfig.Awaria & 0x04)
            texts += QStringLiteral("Załączenie generatora");
        if (Konfig.Awaria & 0x80)
            texts += QStringLiteral("Zadziałanie wyłącznika bezpieczeństwa");
        view_->setStatusPanel(2, texts);
    } else {
        view_->setStatusPanel(1, QString());
        view_->setStatusPanel(2, QString());
    }

    // Once a configuration has been read, its program Progr is used instead of the one the status
    // reports.
    Alarmy.status(Konfig.Awaria, Flaga_Kom.Konfig ? Konfig.Progr : Aktywny_Program, Aktywna_Linia,
                  {Linia_1.Status, Linia_2.Status, Linia_3.Status});
    // Transfers are timed and journaled only by the writer.
    if (!readOnly_)
        Transfers.status(Aktywny_Program, Aktywna_Linia,
                         {Linia_1.Status, Linia_2.Status, Linia_3.Status});

    // The voltage row; a failing table must not stop the rest of the frame.
    try {
        // Success clears the once-only flag, so the next failure of the table is reported again.
        appendLiniaRow(u);
        liniaFailReported_ = false;
        Q_EMIT statusRowAppended();
    } catch (const std::exception& e) {
        reportTableFailure(liniaFailReported_, QString::fromUtf8(e.what()));
    }

    // A mimic window of the old program is closed, and showMain opens the new program's one.
    if (Aktywny_Program != previous && view_->mimicWindowOpen()) {
        view_->closeMimicWindow();
        view_->showMain();
    }
}

void TQTA504Core::decodeConfig() {
    for (int n = 1; n <= 3; ++n) {
        TLinia& l = Konfig.Linia[n];
        // Six bytes per line (Umin, Umax, Histereza), at bases 0, 6 and 12; the shared values
        // follow from byte 18.
        const int base = (n - 1) * 6;
        l.Umin = Rx.word(base);
        l.Umax = Rx.word(base + 2);
        l.Histereza = Rx.word(base + 4);
    }
    Konfig.Kwal_ON = Rx.word(18);
    Konfig.Kwal_OFF = Rx.word(20);
    Konfig.Przelaczanie = Rx.word(22);
    // Tenths: a word of 25 becomes 2.5.
    Konfig.Uzbrajanie = Rx.word(24) / 10.0;
    Konfig.Rozbrajanie = Rx.word(26) / 10.0;
    Konfig.Przerwa = Rx.word(28) / 10.0;
    const int mode = Rx.payload(30);
    Konfig.Aparat = (mode & 0x80) != 0;
    // Bit 7 is Aparat, bits 3 to 6 Progr, bits 0 to 2 the main line; 0x92 gives Aparat true, Progr
    // 2, Linia_Glowna 2.
    Konfig.Progr = (mode >> 3) & 0x0F;
    Konfig.Linia_Glowna = mode & 0x07;
    const int shed = Rx.payload(31);
    Konfig.Linia[1].Zrzut = (shed & 0x10) != 0;
    Konfig.Linia[2].Zrzut = (shed & 0x04) != 0;
    Konfig.Linia[3].Zrzut = (shed & 0x01) != 0;
    Konfig.Czas_Zrzutu = Rx.word(32);
    Flaga_Kom.Konfig = true;
    // A configuration read again on its own (after an editor closed) keeps
    // the file up to date; within a full read the customisation completes it.
    if (!readOpen_ && Flaga_Kom.Id && Flaga_Kom.Ustawienia)
        storeController();
}

void TQTA504Core::decodeCustom() {
    const int flags = Rx.payload(0);
    // The top five bits of the first byte are the on/off flags; the times and the PIN follow as
    // words from byte 1.
    Konfig.Kontrola_On = (flags & 0x80) != 0;
    Konfig.PIN_On = (flags & 0x40) != 0;
    Konfig.Buczek_On = (flags & 0x20) != 0;
    Konfig.Podsw_On = (flags & 0x10) != 0;
    Konfig.Rejestr_On = (flags & 0x08) != 0;
    Konfig.Kontrola_Opozn = Rx.word(1);
    Konfig.Buczek_Czas = Rx.word(3);
    Konfig.Podsw_Czas = Rx.word(5);
    Konfig.Podsw_Jasnosc = Rx.payload(7);
    Konfig.PIN_Numer = Rx.word(8);
    Flaga_Kom.Ustawienia = true;
    // The customisation completes a read only when identifier and configuration are known;
    // readOpen_ is cleared first, so later configuration replies store on their own.
    if (Flaga_Kom.Id && Flaga_Kom.Konfig) {
        readOpen_ = false;
        storeController();
    }
}

void TQTA504Core::decodeIdentifier() {
    Konfig.Id.clear();
    // Six payload bytes taken as characters form Konfig.Id; the controller's newest record index
    // follows in the word at byte 6.
    for (int i = 0; i < 6; ++i)
        Konfig.Id.append(QChar(ushort(Rx.payload(i))));
    Konfig.QTA_Last_Rekord = Rx.word(6);
    Flaga_Kom.Id = true;
    // Opens a read, so a configuration arriving before the customisation does not store the file
    // alone.
    readOpen_ = true;
}

void TQTA504Core::storeController() {
    // Without its tables the program has no data folder to describe.
    if (!rejestr_ || !rejestr_->Active())
        return;
    try {
        // A failure is reported once, until a later write succeeds.
        writeControllerFile(controllerFilePath(), Konfig, Konfig.Id);
        controllerFileFailReported_ = false;
        Q_EMIT controllerStored();
    } catch (const std::exception& e) {
        reportTableFailure(controllerFileFailReported_, QString::fromUtf8(e.what()));
    }
}

void TQTA504Core::decodeNewest() {
    Konfig.QTA_Last_Rekord = Rx.word(0);
    // The download is armed at downloadIntervalMs only when the local log lacks records the
    // controller has.
    if (downloadNeeded())
        armDownload(downloadIntervalMs);
}

// ---------------------------------------------------------------- timers

void TQTA504Core::Timer1Timer() {
    // Waits for a confirmed link, then enables the settings items and shows the main window once,
    // and stops itself.
    if (!Flaga_Kom.OK)
        return;
    view_->enableSettingsItems();
    view_->showMain();
    Timer1.stop();
}

// Two phases, switched by Port. When Port is true, the silent port is closed and the next tick
// comes in 1 s; when Port is false, the port is reopened and settings are loaded. If no frame
// arrives within 1 s, the next tick closes it again.
void TQTA504Core::Timer2Timer() {
    if (!Flaga_Kom.OK)
        return;
    // No frame for the watchdog's period: whatever answers next is read anew.
    if (!linkLost_) {
        // Alarms and transfers learn of the loss only on its first tick.
        Alarmy.linkLost();
        Transfers.linkLost();
    }
    linkLost_ = true;
    Relink.cancel();
    if (Port) {
        // Timer2 keeps running, so a network port still connecting is checked again on the next
        // tick.
        if (ComPort.Connecting())
            return; // a network port gets its connect time (it then is up or fails)
        ComPort.Close();
        view_->setStatusPanel(0, lostText(kLost));
        Timer2.setInterval(1000);
        Timer2.start();
        Port = false;
        UART_Connect = false;
        view_->setConnectCaption(kConnect);
        return;
    }
    try {
        ComPort.Open();
        ComPort.LoadSettings(stIniFile, settingsPath());
        Port = true;
    } catch (const std::exception&) {
        // Port stays false, so the next tick tries to open again.
        ComPort.Close();
        view_->setStatusPanel(0, lostText(kLostRetry));
        UART_Connect = false;
    }
}

QString TQTA504Core::lostText(const QString& text) const {
    const QString why = ComPort.failureText(); // a network port's reason; none for a serial one
    return why.isEmpty() ? text : text + u' ' + why;
}

void TQTA504Core::Timer3Timer() { Tykacz = !Tykacz; }

void TQTA504Core::requestReread(int what) {
    // Only 1 (configuration) and 2 (customisation) are served. Repeats are dropped: asking for 1,
    // 2, 1 leaves Czytaj_Parametry = 1 and a queue of {2}.
    if (what != 1 && what != 2)
        return;
    if (Czytaj_Parametry == 0)
        Czytaj_Parametry = what;
    else if (Czytaj_Parametry != what &&
             std::find(rereads_.begin(), rereads_.end(), what) == rereads_.end())
        rereads_.push_back(what);
    Timer4.setInterval(1000);
    // Restarted at each call, so the first read comes a second after the last request.
    Timer4.start(); // a second after the last close
}

void TQTA504Core::Timer4Timer() {
    if (Czytaj_Parametry == 1)
        RS_ReceiveParam();
    else if (Czytaj_Parametry == 2)
        RS_ReceiveDostosuj();
    // The served read is cleared before the queue is checked, so an empty queue leaves Timer4
    // stopped.
    Czytaj_Parametry = 0;
    Timer4.stop();
    if (!rereads_.empty()) {
        // The next one after the reply had time to come, not on top of the request.
        Czytaj_Parametry = rereads_.front();
        rereads_.erase(rereads_.begin());
        Timer4.setInterval(kRereadGapMs);
        Timer4.start();
    }
}

void TQTA504Core::Polaczenie_PolaczClick() {
    if (readOnly_)
        return; // the port belongs to the program that writes the folder
    // Disconnect: the watchdog stops too, so the port stays closed until "Połącz" is used.
    if (UART_Connect) {
        ComPort.Close();
        Timer2.stop();
        Relink.cancel();
        linkLost_ = false; // "Połącz" starts over with the start window
        Alarmy.linkClosed();
        Transfers.linkLost();
        UART_Connect = false;
        view_->setConnectCaption(kConnect);
    } else {
        // Connect goes through a new start window, which opens the link itself.
        view_->showStartWindow();
        view_->setConnectCaption(kDisconnect);
    }
}

} // namespace qta
