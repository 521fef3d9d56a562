// What an operator does to alarms from a page: acknowledge one (with an
// optional remark), acknowledge all of one controller, shelve one for an
// hour. Each goes to the controller's alarm engine in the user's name with
// the channel "www", and to the activity log.
#include "web/console.h"

#include "alarms/alarmengine.h"
#include "web/sitejson.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qta::web {

namespace {
// Returns a copy of the first unit with that name, or nothing.
std::optional<TSiteUnit> unitNamed(const TSite& site, const QString& name) {
    for (const TSiteUnit& u : site.units())
        if (u.name == name)
            return u;
    return std::nullopt;
}
} // namespace

THttpResponse TWebConsole::controllerTile(const QString& name) {
    const auto u = unitNamed(site_, name);
    // The name is cut to 64 characters in the message, so a long name does not swell the reply.
    if (!u)
        return THttpResponse::error(404, QStringLiteral("Nie ma sterownika %1").arg(name.left(64)));
    TTileMemory memory;
    QJsonObject o = memory.tile(*u);
    o[u"alarms"] = alarmsJson(*u);
    return THttpResponse::json(o);
}

QString TWebConsole::alarmObject(const QString& action, const THttpRequest& r) {
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    const QString controller = o.value(u"controller").toString().left(64);
    // The log's object is the controller alone for ack-all, else controller and key, each cut to
    // 64 characters: {"controller":"N1-szpital","key":"awaria7"} gives "N1-szpital: awaria7".
    return action == u"ack-all"
               ? controller
               : controller + QStringLiteral(": ") + o.value(u"key").toString().left(64);
}

// An operator's: routes.cpp refused the others.
THttpResponse TWebConsole::alarmAction(const QString& action, const THttpRequest& r,
                                       const TSession& s) {
    // Any action other than ack and ack-all is taken as shelving.
    const QString what = action == u"ack"       ? QStringLiteral("potwierdzenie alarmu")
                         : action == u"ack-all" ? QStringLiteral("potwierdzenie wszystkich alarmów")
                                                : QStringLiteral("wyciszenie alarmu na 1 h");
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    // Not cut: the unit is looked up by its full name, and only the message and the log's object
    // are cut.
    const QString controller = o.value(u"controller").toString();
    const QString key = o.value(u"key").toString().left(64);
    const QString remark = o.value(u"remark").toString();
    const QString object = alarmObject(action, r);
    const auto u = unitNamed(site_, controller);
    if (!u)
        return THttpResponse::error(
            404, QStringLiteral("Nie ma sterownika %1").arg(controller.left(64)));
    TAlarmEngine& engine = u->core->Alarmy;
    const QString who = TAlarmEngine::channelUser(s.user, QStringLiteral("www"));
    QString problem;
    int count = 0;
    // A remark the journal refuses stops ack-all before anything is acknowledged; otherwise count
    // is how many alarms acknowledgeAll acknowledged.
    if (action == u"ack-all") {
        if (const QString p = TAlarmJournal::remarkProblem(remark); !p.isEmpty())
            problem = p;
        else
            count = engine.acknowledgeAll(who, remark);
    } else {
        // An unknown key is answered 404 before the activity log is written.
        if (!engine.alarm(key))
            return THttpResponse::error(404, QStringLiteral("Nie ma takiego alarmu"));
        // Shelving takes no remark; a non-empty result is the engine's reason for refusing.
        problem = action == u"ack" ? engine.acknowledge(key, remark, who) : engine.shelve(key, who);
        count = problem.isEmpty() ? 1 : 0;
    }
    // Details hold the remark on success and the refusal's reason otherwise.
    record(s.user, r.peer, what, object, problem.isEmpty() ? kSuccess : kRefused,
           problem.isEmpty() ? remark : problem);
    // Marked dirty even on a refusal, before the reply.
    hub_.markDirty(controller);
    if (!problem.isEmpty())
        return THttpResponse::error(409, problem);
    return THttpResponse::json(QJsonObject{{"ok", true}, {"count", count}});
}

} // namespace qta::web
