// Sign-in, sign-out and what every request's session must show: the cookie,
// the anti-forgery token and the page's own origin (checked in routes.cpp).
#include "web/console.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qta::web {

namespace {
const QByteArray kCookie = "qta_sesja";
// Bounds the rolling window in finishSignIn: once ten checks have started within the last 1000 ms,
// across all users and addresses, the next attempt gets 429 without being verified.
constexpr int kMaxChecksPerSecond = 10; // Argon2id checks: some 50 ms each
const QString kWrong = QStringLiteral("Błędny login lub hasło");
const QString kSignIn = QStringLiteral("logowanie");
} // namespace

// A request with no cookie, or an empty one, gets nullptr without a lookup; `touch` is passed on
// to sessions_.find unchanged.
const TSession* TWebConsole::session(const THttpRequest& r, bool touch) {
    const QByteArray id = r.cookie(kCookie);
    return id.isEmpty() ? nullptr : sessions_.find(id, touch);
}

// Both values must be present: a request without an Origin header never matches, even when its own
// origin is known.
bool TWebConsole::originMatches(const THttpRequest& r) const {
    const QByteArray origin = r.header("origin");
    const QByteArray own = r.ownOrigin();
    return !origin.isEmpty() && !own.isEmpty() && origin.compare(own, Qt::CaseInsensitive) == 0;
}

// The page learns this token from sessionInfo and must send it back in the x-csrf-token header.
bool TWebConsole::tokenMatches(const THttpRequest& r, const TSession& s) const {
    return sameSecret(r.header("x-csrf-token"), s.csrf);
}

// Example: value "abc", no expiry, not plain loopback gives "qta_sesja=abc; Path=/; HttpOnly;
// SameSite=Strict; Secure". Secure is left out only when plainLoopback() holds.
QByteArray TWebConsole::sessionCookie(const QByteArray& value, bool expire) const {
    QByteArray c = kCookie + '=' + value + "; Path=/; HttpOnly; SameSite=Strict";
    if (expire)
        c += "; Max-Age=0";
    if (!plainLoopback())
        c += "; Secure";
    return c;
}

// The csrf field is the page's only source of the token that tokenMatches later demands; canAct
// and isAdmin come from roleAllows on the session's role.
THttpResponse TWebConsole::sessionInfo(const TSession& s) const {
    return THttpResponse::json(QJsonObject{
        {"user", s.user},
        {"role", roleKeyword(s.role)},
        {"roleName", roleDisplayName(s.role)},
        {"csrf", QString::fromLatin1(s.csrf)},
        {"canAct", roleAllows(s.role, Role::Operator)},
        {"isAdmin", roleAllows(s.role, Role::Admin)},
    });
}

// From the console's own origin: routes.cpp refused the others.
void TWebConsole::signIn(const THttpRequest& r, const TReply& reply) {
    // startsWith lets "application/json; charset=utf-8" through; any other type is refused with
    // 415 before the body is parsed.
    if (!r.header("content-type").startsWith("application/json")) {
        reply.send(THttpResponse::error(415, QStringLiteral("Oczekiwano JSON")));
        return;
    }
    // A body that is not JSON, or not a JSON object, yields an empty object, so user and password
    // come out empty and the check below answers 401.
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    const QString user = o.value(u"user").toString().trimmed();
    const QString password = o.value(u"password").toString();
    // Out-of-range input gets the same 401 and text as a wrong password, and it is neither
    // recorded nor counted by limiter_.
    if (user.isEmpty() || user.size() > 64 || password.isEmpty() || password.size() > 1024) {
        reply.send(THttpResponse::error(401, kWrong));
        return;
    }
    // Checked before the stale cookie is ended, so with no users an existing session survives the
    // attempt.
    if (!users_ || users_->empty()) {
        reply.send(THttpResponse::error(503, QStringLiteral("Brak użytkowników konsoli")));
        return;
    }
    // A stale cookie ends: every sign-in makes a new session.
    if (const QByteArray old = r.cookie(kCookie); !old.isEmpty())
        sessions_.end(old, EndReason::SignOut);
    const QString address = r.peer.toString();
    // The delay is keyed on both the user name and the peer address.
    const qint64 delay = limiter_.delayMs(user, address);
    if (delay <= 0) {
        finishSignIn(r, reply, user, password, false);
        return;
    }
    // Answered later, on the event loop; a second attempt for the same name
    // or address meanwhile is refused without looking at its password.
    const QString userKey = QStringLiteral("u:") + user.toLower(),
                  addrKey = QStringLiteral("a:") + address;
    // locked is computed before this attempt's own keys go in. Example: attempt A for "Jan"
    // inserts "u:jan" and the address key; B for "JAN" arrives while A waits, finds "u:jan" and
    // gets locked = true. B's timer leaves the keys alone, A's timer removes them, and B ends as a
    // refusal.
    const bool locked = signingIn_.contains(userKey) || signingIn_.contains(addrKey);
    signingIn_.insert(userKey);
    signingIn_.insert(addrKey);
    // Everything is captured by value, including the request and the reply. Because the timer's
    // context is this, the lambda does not run once the console object is gone.
    QTimer::singleShot(int(delay), this, [=, this] {
        if (!locked) {
            signingIn_.remove(userKey);
            signingIn_.remove(addrKey);
        }
        finishSignIn(r, reply, user, password, locked);
    });
}

void TWebConsole::finishSignIn(const THttpRequest& r, const TReply& reply, const QString& user,
                               const QString& password, bool locked) {
    const QString address = r.peer.toString();
    TSignIn result;
    // A locked attempt, a connection closed during the delay, or a missing user store skips the
    // hash check entirely.
    if (!locked && reply.connected() && users_) {
        QElapsedTimer t;
        t.start();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Drops timestamps older than 1000 ms; what remains are the checks started within the last
        // second.
        hashTimes_.erase(std::remove_if(hashTimes_.begin(), hashTimes_.end(),
                                        [now](qint64 at) { return now - at > 1000; }),
                         hashTimes_.end());
        // This refusal neither counts as a failure for limiter_ nor is recorded.
        if (hashTimes_.size() >= kMaxChecksPerSecond) {
            reply.send(THttpResponse::error(
                429, QStringLiteral("Zbyt wiele prób logowania, spróbuj za chwilę")));
            return;
        }
        // The slot is taken before verify, so a failed check still counts toward the limit.
        hashTimes_ << now;
        result = users_->verify(user, password);
    }
    // Failures and locked attempts both go to limiter_.failed, which feeds later delays; a locked
    // attempt is recorded with its own reason.
    if (!result.ok) {
        limiter_.failed(user, address);
        record(user, r.peer, kSignIn, {}, kRefused,
               locked ? QStringLiteral("próba w czasie opóźnienia") : QString());
        reply.send(THttpResponse::error(401, kWrong));
        return;
    }
    limiter_.succeeded(user, address);
    const TUser* u = users_->find(user);
    // The session and the record carry the stored user's name when one is found, and the name as
    // typed otherwise.
    const QString name = u ? u->name : user;
    const TSession& s = sessions_.create(name, result.role, result.generation, r.peer);
    record(name, r.peer, kSignIn, {}, kSuccess);
    // An outdated hash only produces a log line; the sign-in itself still succeeds.
    if (result.needsRehash)
        log_(5, QStringLiteral("konsola: hasło użytkownika %1 ma skrót o starszych parametrach; "
                               "qta504d --user passwd %1 zrobi nowy")
                    .arg(name));
    THttpResponse ok = sessionInfo(s);
    // The new session's id replaces any cookie the browser held.
    ok.headers << qMakePair(QByteArray("Set-Cookie"), sessionCookie(s.id, false));
    reply.send(ok);
}

THttpResponse TWebConsole::signOut(const THttpRequest&, const TSession& s) {
    const QByteArray id = s.id; // s goes with the session
    sessions_.end(id, EndReason::SignOut);
    THttpResponse r = THttpResponse::json(QJsonObject{{"ok", true}});
    // An empty value with Max-Age=0, and the same Path and flags, so the browser drops the cookie
    // it holds.
    r.headers << qMakePair(QByteArray("Set-Cookie"), sessionCookie({}, true));
    return r;
}

} // namespace qta::web
