// Every request the console answers, in one table: method and path, the
// least role it needs, what it must carry (a session, the console's own
// Origin, the session's anti-forgery token) and what the activity log calls
// it. Requests are refused here and nowhere else, before any handler runs, so
// that a handler cannot forget a check; each refusal of a signed-in user
// goes to the activity log (TRefusalLog: the first of a kind at once, then
// at most a line a minute with the count). What is refused:
//   - a role too low for the request (403),
//   - a POST without the token or with another session's (403),
//   - a POST, or the WebSocket handshake, without the console's own Origin
//     (403): with a live cookie it means a page elsewhere tried to use
//     someone's session.
// Without a session nobody is named: the answer is 401 (or the sign-in
// page) and nothing is written, as for a foreign Origin without a live
// cookie. An unknown controller is not a refusal: every role may see every
// controller, so a name that is not there is answered 404 like any missing
// thing, and not recorded.
#include "web/console.h"

namespace qta::web {

namespace {
// What a route needs besides its role.
enum Needs : unsigned {
    Session = 1, // 401 without one
    Origin = 2,  // the console's own, else 403
    Token = 4,   // the session's anti-forgery token, else 403
    Change = Session | Origin | Token,
    Upgrade = 8, // the WebSocket handshake (webserver.h), which nothing else matches
};
} // namespace

struct TWebConsole::TRoute {
    using Handler = void (*)(TWebConsole& c, const THttpRequest& r, const TReply& reply,
                             const TSession* s);
    THttpRequest::Method method;
    QStringView path; // ending with '/': every path that starts with it
    Role role;        // the least role
    unsigned needs;
    QStringView action;                     // as the activity log calls it
    QString (*object)(const THttpRequest&); // what the request names; may be null
    Handler handler;                        // null: a page (pages.cpp), the WebSocket
    bool matches(THttpRequest::Method m, const QString& p, bool upgrade) const {
        return m == method && upgrade == bool(needs & Upgrade) &&
               (path.endsWith(u'/') ? p.startsWith(path) : p == path);
    }
};

const TWebConsole::TRoute* TWebConsole::routeOf(THttpRequest::Method method, const QString& path,
                                                bool upgrade) {
    using M = THttpRequest::Method;
    using C = TWebConsole;
    // Lambdas here, in a member, may call the handlers (private).
    static const TRoute routes[] = {
        {M::Post, u"/api/login", Role::Viewer, Origin, u"logowanie", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession*) { c.signIn(r, a); }},
        {M::Post, u"/api/logout", Role::Viewer, Change, u"wylogowanie", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             a.send(c.signOut(r, *s));
         }},
        {M::Post, u"/api/ack", Role::Operator, Change, u"potwierdzenie alarmu",
         [](const THttpRequest& r) { return alarmObject(QStringLiteral("ack"), r); },
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             a.send(c.alarmAction(QStringLiteral("ack"), r, *s));
         }},
        {M::Post, u"/api/ack-all", Role::Operator, Change, u"potwierdzenie wszystkich alarmów",
         [](const THttpRequest& r) { return alarmObject(QStringLiteral("ack-all"), r); },
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             a.send(c.alarmAction(QStringLiteral("ack-all"), r, *s));
         }},
        {M::Post, u"/api/shelve", Role::Operator, Change, u"wyciszenie alarmu na 1 h",
         [](const THttpRequest& r) { return alarmObject(QStringLiteral("shelve"), r); },
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             a.send(c.alarmAction(QStringLiteral("shelve"), r, *s));
         }},
        {M::Post, u"/api/remark", Role::Operator, Change, u"uwaga w rejestrze zdarzeń",
         remarkObject,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             a.send(c.storeRemark(r, *s));
         }},
        {M::Post, u"/api/sessions/end", Role::Admin, Change, u"zakończenie sesji", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             a.send(c.endSession(r, *s));
         }},
        {M::Get, u"/ws", Role::Viewer, Upgrade | Session | Origin, u"widok na żywo (WebSocket)",
         nullptr, nullptr},
        // Without a session pages.cpp sends to the sign-in page.
        {M::Get, u"/admin", Role::Admin, 0, u"strona administracji", nullptr, nullptr},
        {M::Get, u"/api/session", Role::Viewer, Session, u"sesja", nullptr,
         [](C& c, const THttpRequest&, const TReply& a, const TSession* s) {
             a.send(c.sessionInfo(*s));
         }},
        {M::Get, u"/api/controller/", Role::Viewer, Session, u"stan sterownika", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession*) {
             a.send(c.controllerTile(r.path.mid(16)));
         }},
        {M::Get, u"/api/events", Role::Viewer, Session, u"rejestr zdarzeń", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             a.send(c.eventLogPage(r, *s));
         }},
        {M::Get, u"/api/events.csv", Role::Viewer, Session, u"eksport rejestru zdarzeń", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             c.eventLogCsv(r, a, *s); // answered when the export is written
         }},
        {M::Get, u"/api/report", Role::Operator, Session, u"raport PDF", reportObject,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             c.startReport(r, a, *s); // answered when the report is drawn
         }},
        {M::Get, u"/api/chart.csv", Role::Viewer, Session, u"eksport napięć", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             c.chartCsv(r, a, *s); // answered when the export is written
         }},
        {M::Get, u"/api/chart", Role::Viewer, Session, u"wykres napięć", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession*) {
             a.send(c.chartData(r));
         }},
        {M::Get, u"/api/mimic-layout", Role::Viewer, Session, u"schemat", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession*) {
             a.send(c.mimicLayoutAnswer(r));
         }},
        {M::Get, u"/api/config", Role::Viewer, Session, u"konfiguracja sterownika", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession*) {
             a.send(c.configuration(r));
         }},
        {M::Get, u"/api/activity", Role::Admin, Session, u"dziennik aktywności", nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession*) {
             a.send(c.activityPage(r));
         }},
        {M::Get, u"/api/activity.csv", Role::Admin, Session, u"eksport dziennika aktywności",
         nullptr,
         [](C& c, const THttpRequest& r, const TReply& a, const TSession* s) {
             a.send(c.activityCsv(r, *s));
         }},
        {M::Get, u"/api/sessions", Role::Admin, Session, u"lista sesji", nullptr,
         [](C& c, const THttpRequest&, const TReply& a, const TSession* s) {
             a.send(c.sessionList(*s));
         }},
    };
    // A POST to an API the console does not have is checked as any change
    // (a forged one is refused and recorded), then answered 404.
    static const TRoute unknownChange{M::Post, u"/api/", Role::Viewer, Change, u"nieznana funkcja",
                                      nullptr, nullptr};
    for (const TRoute& route : routes)
        if (route.matches(method, path, upgrade))
            return &route;
    return unknownChange.matches(method, path, upgrade) ? &unknownChange : nullptr;
}

std::optional<THttpResponse> TWebConsole::refusal(const THttpRequest& r, const TSession* s,
                                                  const TRoute& route) {
    const auto refuse = [&](const QString& reason, const QString& detail, const QString& text) {
        if (s)
            refusals_.refused({s->user, r.peer.toString(), route.action.toString(),
                               route.object ? route.object(r) : QString(), reason, detail});
        return THttpResponse::error(403, text);
    };
    if (route.needs & Origin && !originMatches(r)) {
        const QByteArray origin = r.header("origin");
        return origin.isEmpty()
                   ? refuse(QStringLiteral("brak nagłówka Origin"), {},
                            QStringLiteral("Żądanie odrzucone (brak nagłówka Origin)"))
                   : refuse(QStringLiteral("obce pochodzenie"), QString::fromUtf8(origin.left(200)),
                            QStringLiteral("Żądanie odrzucone (obce pochodzenie)"));
    }
    if (!s)
        return route.needs & Session
                   ? std::optional(THttpResponse::error(401, QStringLiteral("Zaloguj się")))
                   : std::nullopt;
    if (route.needs & Token && !tokenMatches(r, *s))
        return refuse(r.header("x-csrf-token").isEmpty() ? QStringLiteral("brak tokenu")
                                                         : QStringLiteral("nieprawidłowy token"),
                      {}, QStringLiteral("Żądanie odrzucone (brak lub błędny token)"));
    if (!roleAllows(s->role, route.role))
        return refuse(QStringLiteral("rola %1").arg(roleKeyword(s->role)), {},
                      QStringLiteral("Brak uprawnień"));
    return std::nullopt;
}

void TWebConsole::handle(const THttpRequest& r, const TReply& reply) {
    if (r.method == THttpRequest::Method::Other) {
        THttpResponse no = THttpResponse::error(405, QStringLiteral("Niedozwolona metoda"));
        no.headers << qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD, POST"));
        reply.send(no);
        return;
    }
    const TSession* s = session(r);
    const TRoute* route = routeOf(r.method, r.path, false);
    if (route) {
        if (std::optional<THttpResponse> no = refusal(r, s, *route)) {
            reply.send(*no);
            return;
        }
        if (route->handler) {
            route->handler(*this, r, reply, s);
            return;
        }
    }
    const bool post = r.method == THttpRequest::Method::Post;
    if (!post) {
        if (std::optional<THttpResponse> answer = page(r, s)) {
            reply.send(*answer);
            return;
        }
    }
    if (!r.path.startsWith(u"/api/")) {
        reply.send(THttpResponse::error(post ? 405 : 404, QStringLiteral("Nie ma takiej strony")));
        return;
    }
    reply.send(s ? THttpResponse::error(404, QStringLiteral("Nie ma takiej funkcji"))
                 : THttpResponse::error(401, QStringLiteral("Zaloguj się")));
}

std::optional<THttpResponse> TWebConsole::checkUpgrade(const THttpRequest& r) {
    const TRoute* route = routeOf(THttpRequest::Method::Get, r.path, true);
    if (!route) // webserver.cpp lets only /ws come here
        return THttpResponse::error(404, QStringLiteral("Nie ma takiej strony"));
    return refusal(r, session(r), *route);
}

} // namespace qta::web
