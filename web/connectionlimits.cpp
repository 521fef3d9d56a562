#include "web/connectionlimits.h"

#include <QHash>

#include <algorithm>

namespace qta::web {

int TConnectionLimits::countFrom(const QHostAddress& a) const {
    return int(std::count_if(places_.begin(), places_.end(),
                             [&](const TPlace* p) { return p->address().isEqual(a); }));
}

bool TConnectionLimits::admit(const QHostAddress& a) {
    const int own = countFrom(a);
    if (own >= policy_.perAddress)
        return false;
    if (count() < policy_.maxConnections)
        return true;
    // Full: the address holding the most places gives one, if it holds more
    // than `a` and one of its connections may give way.
    QHash<QString, int> held;
    for (const TPlace* p : places_)
        ++held[p->address().toString()];
    TPlace* victim = nullptr;
    int victimHeld = own;
    for (TPlace* p : places_) {
        if (!p->mayGiveWay())
            continue;
        const int h = held.value(p->address().toString());
        if (h > victimHeld ||
            (victim && h == victimHeld && p->lastActive() < victim->lastActive())) {
            victim = p;
            victimHeld = h;
        }
    }
    if (!victim)
        return false;
    victim->giveWay();
    remove(victim); // in case it did not
    return count() < policy_.maxConnections;
}

} // namespace qta::web
