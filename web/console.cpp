/*
 * Builds and drives the site console. The constructor wires the web server's request, upgrade and
 * signed-in callbacks to this object's handlers, ties the hub to the server and to the session
 * store, and starts a ten-second sweep of sessions. apply() compares the new settings with the
 * running ones: the user store and the activity log are replaced only when their paths change,
 * users are reloaded on every enabled apply, and the server is restarted only when the settings
 * differ or it is not listening. Records from record() and from the refusal log both go through
 * append().
 */
#include "web/console.h"

#include "history/linehistory.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this wrapper at file scope; it
// registers the web resources the pages are served from.
static void initWebResources() { Q_INIT_RESOURCE(web); }

namespace qta::web {

namespace {
enum Level { Error = 3, Warning = 4, Notice = 5, Info = 6 }; // as the collector's LogLevel
}

TWebConsole::TWebConsole(const TSite& site, Log log, QObject* parent)
    : QObject(parent), site_(site), log_(std::move(log)),
      refusals_([this](const TActivityRecord& rec) { append(rec); }), hub_(site) {
    initWebResources();
    refusals_.setMinuteMs(TRefusalLog::minuteFromEnvironment());
    server_.setHandler([this](const THttpRequest& r, const TReply& reply) { handle(r, reply); });
    server_.setUpgradeCheck([this](const THttpRequest& r) { return checkUpgrade(r); });
    server_.setSignedInCheck([this](const THttpRequest& r) { return session(r, false); });
    hub_.attach(&server_);
    hub_.setSessionOf([this](const QByteArray& id) { return sessions_.find(id, false); });
    // When a session ends, the hub is told first, then the end is recorded as a success with the
    // reason's text.
    sessions_.onEnded([this](const TSession& s, EndReason why) {
        hub_.endSession(s.id);
        record(s.user, s.address, endReasonText(why), {}, kSuccess);
    });
    connect(&sweepTimer_, &QTimer::timeout, this, &TWebConsole::sweep);
    // Every 10 s the sessions are checked against the users' generations; see sweep().
    sweepTimer_.start(10000);
}

TWebConsole::~TWebConsole() { stop(); }

void TWebConsole::stop() {
    refusals_.flush(); // the counts waiting are not lost with the collector
    // Live clients are closed before the server stops, so none outlives it.
    hub_.closeAll();
    if (server_.listening())
        log_(Notice, QStringLiteral("konsola: wyłączona"));
    server_.stop();
    // Cleared settings make the next apply() see a change and start the server again.
    settings_ = {};
}

void TWebConsole::apply(const TWebSettings& s) {
    // Disabled: stop() runs only if the console was enabled, so repeated disabled applies do
    // nothing.
    if (!s.enabled) {
        if (settings_.enabled)
            stop();
        return;
    }
    // Decided before settings_ changes: the same settings and a live server mean only the users
    // and the log path are refreshed.
    const bool sameServer = s == settings_ && server_.listening();
    if (!users_ || users_->path() != s.usersFile)
        users_ = std::make_unique<TUserStore>(s.usersFile);
    const QString activityPath = QDir(s.stateDir).filePath(TActivityLog::fileName());
    if (!activity_ || activity_->path() != activityPath) {
        refusals_.flush(); // counted for the log it leaves
        activity_ = std::make_unique<TActivityLog>(activityPath);
    }
    // Runs on every enabled apply, restart or not; its sweep ends sessions of users that were
    // removed or changed.
    reloadUsers();
    if (sameServer)
        return;
    // Clients and server stop before the new settings are stored, so a failed start below leaves
    // nothing listening.
    hub_.closeAll();
    server_.stop();
    settings_ = s;
    QString error;
    const TCertificate* tlsCert = nullptr;
    if (s.tls()) {
        if (!loadCertificate(s.certFile, s.keyFile, s.stateDir, s.listen.address, cert_, error)) {
            log_(Error, QStringLiteral("konsola: %1; konsola nie działa").arg(error));
            // enabled false here makes the next apply of the same settings differ from settings_,
            // so it tries to start again, and a later disabled apply does not call stop().
            settings_.enabled = false;
            return;
        }
        if (cert_.made)
            log_(Notice, QStringLiteral("konsola: utworzono certyfikat %1 (klucz %2)")
                             .arg(cert_.certFile, cert_.keyFile));
        tlsCert = &cert_;
    }
    if (!server_.start(s.listen, tlsCert, error)) {
        log_(Error, QStringLiteral("konsola: %1; konsola nie działa").arg(error));
        settings_.enabled = false;
        return;
    }
    const QString where =
        QStringLiteral("%1://%2").arg(tlsCert ? "https" : "http", s.listen.text());
    log_(Notice, QStringLiteral("konsola: %1").arg(where));
    if (tlsCert)
        log_(Notice,
             QStringLiteral("konsola: odcisk SHA-256 certyfikatu %1").arg(cert_.fingerprint()));
    unitsChanged();
}

void TWebConsole::reloadUsers() {
    if (!users_)
        return;
    for (const QString& line : users_->reload())
        log_(Warning, QStringLiteral("konsola: %1").arg(line));
    sweep();
}

void TWebConsole::unitsChanged() {
    histories_.clear(); // their tables may be gone
    hub_.unitsChanged();
}

void TWebConsole::sweep() {
    // Without a user store every user gets an empty generation.
    sessions_.sweep(
        [this](const QString& user) { return users_ ? users_->generation(user) : QByteArray(); });
}

void TWebConsole::record(const QString& user, const QHostAddress& address, const QString& action,
                         const QString& object, const QString& result, const QString& details) {
    TActivityRecord rec;
    rec.user = user;
    rec.address = address.toString();
    rec.action = action;
    rec.object = object;
    rec.result = result;
    rec.details = details;
    append(rec);
}

void TWebConsole::append(const TActivityRecord& rec) {
    if (!activity_)
        return;
    // A non-empty return is the reason the write failed; it goes to the collector's log, not back
    // to the caller.
    if (const QString why = activity_->append(rec); !why.isEmpty())
        log_(Error, QStringLiteral("konsola: dziennik aktywności: %1").arg(why));
}

} // namespace qta::web
