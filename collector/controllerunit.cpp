/*
 * Runs one configured controller inside the collector. It owns a controller core and a start
 * cycle, and answers their status and start-window calls by turning the texts into log lines.
 * While running it adds a Modbus unit and, when enabled, an MQTT publisher. start() takes the
 * folder lock, prepares and opens the tables, then starts the cycle. stop() releases them, ending
 * with the lock, and the destructor calls it. Every line goes through log(), which shows a network
 * port without its password.
 */
#include "collector/controllerunit.h"

#include "alarms/alarm.h"
#include "core/workfolder.h"
#include "transfers/transferjournal.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace qta {

namespace {
// A network line's name as the log may show it: a password in it never.
QString shownPort(const QString& port) {
    // Only a "://" form is parsed as a URL; a serial device name is shown as written.
    if (!port.contains(QLatin1String("://")))
        return port;
    QUrl url(port);
    // An invalid URL is replaced entirely, so none of its text reaches the log.
    if (!url.isValid())
        return QStringLiteral("(nazwa portu nieprawidłowa)");
    url.setPassword(QString());
    return url.toString();
}
} // namespace

TControllerUnit::TControllerUnit(const TControllerEntry& entry, QObject* parent)
    : QObject(parent), entry_(entry), core_(this), start_(core_, this) {
    core_.setDataFolder(entry_.folder);
    connect(&core_.Alarmy, &TAlarmEngine::transition, this,
            [this](const TAlarm& a, AlarmTransition t) {
                // Raised High gives Error, any other raised alarm gives Warning, and every other
                // transition gives Notice.
                const bool high = a.priority == AlarmPriority::High;
                log(t == AlarmTransition::Raised ? (high ? LogLevel::Error : LogLevel::Warning)
                                                 : LogLevel::Notice,
                    QStringLiteral("alarm „%1” (%2): %3")
                        .arg(a.text, priorityText(a.priority), transitionText(t)));
            });
    connect(&core_.Transfers, &TTransferWatch::recorded, this, [this](const TTransferRecord& r) {
        // A negative duration means it was not measured, and that part is left out. Otherwise it
        // reads ", label value".
        const auto figure = [&r](const char* what, qint64 ms) {
            return ms < 0 ? QString()
                          : QStringLiteral(", %1 %2").arg(QLatin1String(what),
                                                          transferFigureText(ms, r.resolutionMs));
        };
        const QString flags = transferFlagsText(r.flags);
        log(LogLevel::Info,
            QStringLiteral("przełączenie %1 → %2 od %3%4%5%6%7%8")
                .arg(transferLineText(r.fromLine),
                     r.toLine ? transferLineText(r.toLine) : QStringLiteral("—"),
                     r.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                     figure("czas przełączenia", r.transferMs), figure("przerwa", r.breakMs),
                     figure("na rezerwie", r.reserveMs), figure("przerwa powrotu", r.returnBreakMs),
                     flags.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(flags)));
    });
}

TControllerUnit::~TControllerUnit() { stop(); }

void TControllerUnit::log(LogLevel level, const QString& text) {
    // Whatever names the port (the start cycle's texts, a port error) names
    // it without a password.
    QString line = text;
    const QString shown = shownPort(entry_.port);
    if (shown != entry_.port)
        line.replace(entry_.port, shown);
    collectorLog(level, entry_.name, line);
}

bool TControllerUnit::start() {
    if (running_)
        return true;
    const QString folder = entry_.folder;
    // mkpath also creates missing parents.
    if (!QDir().mkpath(folder)) {
        log(LogLevel::Error, QStringLiteral("nie można utworzyć folderu danych %1").arg(folder));
        return false;
    }
    // The lock first: a folder that another program works in is not touched.
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral(".qta504.lock")));
    // An age of 0 means an old lock is not removed for its age alone. tryLock(0) gives up at once
    // instead of waiting.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        // The holder is named only when the lock is held and its info is readable; any other
        // failure gets the plain message.
        if (lock->error() == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &app))
            log(LogLevel::Error,
                QStringLiteral("folder %1 jest zajęty przez %2 (PID %3, komputer %4); "
                               "sterownik nie będzie obsługiwany")
                    .arg(folder, app.isEmpty() ? QStringLiteral("inny program") : app)
                    .arg(pid)
                    .arg(host));
        else
            log(LogLevel::Error,
                QStringLiteral("nie można założyć blokady folderu %1").arg(folder));
        return false;
    }
    // Any std::exception here is logged and the tables are closed. The local lock is released as
    // it leaves scope, and the unit stays stopped.
    try {
        const QStringList made = prepareWorkFolder(folder);
        if (!made.isEmpty())
            log(LogLevel::Notice, QStringLiteral("utworzono w folderze %1: %2")
                                      .arg(folder, made.join(QStringLiteral(", "))));
        core_.openTables();
        // Only a positive per-controller limit replaces the folder's setting; 0 leaves the alarm
        // settings as loaded.
        if (entry_.transferLimitSeconds > 0) {
            TAlarmSettings s = core_.Alarmy.settings();
            s.transferLimitSeconds = entry_.transferLimitSeconds;
            core_.Alarmy.setSettings(s);
        }
    } catch (const std::exception& e) {
        log(LogLevel::Error, QString::fromUtf8(e.what()));
        core_.closeAll();
        return false;
    }
    // The lock is kept only once the tables are open.
    lock_ = std::move(lock);
    running_ = true;
    modbus_ = std::make_unique<modbus::TModbusUnit>(core_);
    log(LogLevel::Info,
        QStringLiteral("folder %1, łączę z %2").arg(folder, shownPort(entry_.port)));
    // The cycle is limited to the configured port before it starts, and the publisher is started
    // last.
    start_.setOnlyPort(entry_.port);
    start_.FormCreate();
    startPublisher();
    return true;
}

void TControllerUnit::setMqtt(const mqtt::TMqttSettings& settings, const QString& id) {
    // Nothing is done when the settings and the Id are unchanged and the publisher already
    // matches: running with one, stopped, or MQTT off. Any other call rebuilds the publisher.
    if (settings == mqtt_ && id == entry_.id && (publisher_ || !running_ || !settings.enabled()))
        return;
    mqtt_ = settings;
    entry_.id = id;
    if (publisher_) {
        publisher_->stop();
        publisher_.reset();
    }
    // While stopped, the new settings are only stored; start() uses them.
    if (running_)
        startPublisher();
}

void TControllerUnit::startPublisher() {
    if (!mqtt_.enabled() || publisher_)
        return;
    publisher_ = std::make_unique<mqtt::TControllerPublisher>(
        core_, entry_.name, entry_.id, mqtt_,
        [this](int level, const QString& text) { log(LogLevel(level), text); });
    publisher_->start();
}

void TControllerUnit::stop() {
    if (!running_)
        return;
    // Cleared first, so a second call returns at once.
    running_ = false;
    // The cycle's timer stops before the publisher, the Modbus unit and the tables are taken down.
    start_.Timer.stop();
    if (publisher_) {
        publisher_->stop(); // offline, the replay position saved
        publisher_.reset();
    }
    modbus_.reset();
    core_.closeAll();
    // The lock goes last, after the tables are closed.
    lock_.reset(); // unlocks
    log(LogLevel::Info, QStringLiteral("zatrzymano, tabele zamknięte"));
}

// ---------------------------------------------------------------- TMainView

void TControllerUnit::setStatusPanel(int panel, const QString& text) {
    // Panel 0 carries the link state and panel 2 the faults; other panels are ignored. A text that
    // is neither "Połączono…" nor "Brak połączenia…" changes nothing.
    if (panel == 0) {
        // Set at every frame; said when the link comes or goes.
        const bool up = text.startsWith(QStringLiteral("Połączono"));
        const bool down = text.startsWith(QStringLiteral("Brak połączenia"));
        if (up && !connected_) {
            connected_ = true;
            log(LogLevel::Info,
                QStringLiteral("połączono z %1").arg(shownPort(core_.ComPort.Port())));
        } else if (down && connected_) {
            connected_ = false;
            log(LogLevel::Warning, QStringLiteral("brak połączenia z %1, ponawiam")
                                       .arg(shownPort(core_.ComPort.Port())));
        }
    } else if (panel == 2 && text != faults_) {
        // Logged only on change, and an empty text means the faults ended.
        faults_ = text;
        if (text.isEmpty())
            log(LogLevel::Notice, QStringLiteral("koniec awarii"));
        else
            log(LogLevel::Warning, QStringLiteral("awaria: %1").arg(text));
    }
}

// Only the faults panel is answered; every other panel reads as empty.
QString TControllerUnit::statusPanel(int panel) const { return panel == 2 ? faults_ : QString(); }

void TControllerUnit::reportError(const QString& message) {
    // The core reports a failing table once; a repeat of the same words is no news.
    if (message == lastError_)
        return;
    lastError_ = message;
    log(LogLevel::Error, message);
}

// ---------------------------------------------------------------- TStartView

void TControllerUnit::setStatusText(const QString& text) {
    startText_ = text;
    QString plain = text;
    // Trailing dots are stripped, so "Port x niedostępny..." and "Port x niedostępny" are one
    // outcome.
    while (plain.endsWith(QLatin1Char('.')))
        plain.chop(1);
    // The cycle tries the port every second: each outcome is said once a search.
    // ("PORT x niedostępny" and "Port x niedostępny" are one outcome.)
    const QString key = plain.toLower();
    // "Sprawdzam port…" is never logged. Other outcomes are logged once until closeWindow clears
    // the set.
    if (plain.startsWith(QStringLiteral("Sprawdzam port")) || startSaid_.contains(key) ||
        plain.isEmpty())
        return;
    startSaid_ << key;
    const qsizetype word = plain.indexOf(QLatin1Char(' '));
    const QString first = plain.left(word < 0 ? plain.size() : word);
    // An all-capital first word is lowered whole ("PORT" to "port"); otherwise only its first
    // letter is lowered.
    log(LogLevel::Info,
        (first == first.toUpper() ? first.toLower() : first.left(1).toLower() + first.mid(1)) +
            plain.mid(first.size()));
}

void TControllerUnit::closeWindow() {
    // Clearing the set lets the next search log its outcomes again.
    startSaid_.clear();
    log(LogLevel::Info,
        QStringLiteral("sterownik %1 odczytany (identyfikator, konfiguracja, ustawienia)")
            .arg(core_.Konfig.Id.trimmed()));
}

} // namespace qta
