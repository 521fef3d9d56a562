// How many connections the console holds, for how long, and who gives way
// when every place is taken. A connection holds its place from accept on,
// the TLS handshake included:
//   - 64 places in all, 16 from one address (refused at accept),
//   - the handshake done within 10 s and the first request complete within
//     15 s of accept, a later request within 20 s of its first byte, a
//     connection idle at most 2 minutes,
//   - when all places are taken, a connection from an address holding fewer
//     places than another takes the place of that address's connection
//     idle the longest, if one of its connections may give way: one that
//     has carried no request of a signed-in session, is not waiting for an
//     answer and is no WebSocket. Signed-in connections never give way.
// Why no places kept aside for sessions: a browser's new connection shows
// its session cookie only in its first request, after accept and the
// handshake, so at accept nobody can tell it from an anonymous one; the
// address, known at accept, decides instead.
#pragma once

#include <QHostAddress>
#include <QList>

namespace qta::web {

constexpr int kMaxConnections = 64;
constexpr int kMaxConnectionsPerAddress = 16;
constexpr int kHandshakeTimeoutMs = 10000;
constexpr int kFirstRequestTimeoutMs = kHandshakeTimeoutMs + 5000;
constexpr int kRequestTimeoutMs = 20000;
constexpr int kIdleTimeoutMs = 120000;

struct TConnectionPolicy {
    int maxConnections = kMaxConnections;
    int perAddress = kMaxConnectionsPerAddress;
    int handshakeMs = kHandshakeTimeoutMs;
    int firstRequestMs = kFirstRequestTimeoutMs;
    int requestMs = kRequestTimeoutMs;
    int idleMs = kIdleTimeoutMs;
};

// One counted connection as the limits see it.
class TPlace {
public:
    virtual ~TPlace() = default;
    virtual QHostAddress address() const = 0;
    virtual bool mayGiveWay() const = 0;
    // Monotonic milliseconds of its last byte in or out.
    virtual qint64 lastActive() const = 0;
    // Closes the connection; its place is free on return.
    virtual void giveWay() = 0;
};

class TConnectionLimits {
public:
    explicit TConnectionLimits(const TConnectionPolicy& p = {}) : policy_(p) {}
    const TConnectionPolicy& policy() const { return policy_; }
    // Applies to connections accepted from now on.
    void setPolicy(const TConnectionPolicy& p) { policy_ = p; }

    // A connection from `a` was accepted: true when it may have a place,
    // which may mean another connection gave way; the caller then add()s it.
    bool admit(const QHostAddress& a);
    void add(TPlace* p) { places_.append(p); }
    void remove(TPlace* p) { places_.removeOne(p); }
    int count() const { return int(places_.size()); }
    int countFrom(const QHostAddress& a) const;

private:
    TConnectionPolicy policy_;
    QList<TPlace*> places_; // in order of accept
};

} // namespace qta::web
