// Arbitrary bytes as a Modbus TCP client's stream, cut in two reads where the
// first byte says: no crash, no read past the buffer, the buffer never holds
// more than one unfinished request, handling never stalls (libmodbus sleeps
// its response time-out on some requests: none may reach it), and what goes
// back is one whole answer to each request due one, in order, with its
// function code or that code with the exception bit and an exception code,
// and nothing to a function code that already has the exception bit.
#include "modbus/modbusframe.h"
#include "modbus/requesthandler.h"

#include <QByteArray>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace qta::modbus;

namespace {
int pair[2] = {-1, -1};
std::shared_ptr<TImage> image = std::make_shared<TImage>();
TRequestHandler* handler = nullptr;

QByteArray drain() {
    QByteArray out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return out;
        out.append(buf, int(n));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    const int big = 4 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    TUnitState s;
    s.identifier = QStringLiteral("QTA1v2");
    s.voltages.fill(230);
    fillImage(s, *image);
    handler = new TRequestHandler([](int unit) {
        return unit >= 1 && unit <= 3 ? std::shared_ptr<const TImage>(image) : nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    const std::size_t cut = std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;
    // The server's buffer: one read of up to 4096 bytes behind what is left.
    static std::uint8_t buffer[4096 + kMaxFrame];
    std::size_t used = 0;
    QString dropped;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    for (const auto& [from, n] : {std::pair{std::size_t(0), cut}, std::pair{cut, length - cut}}) {
        if (!dropped.isEmpty())
            break;
        std::memcpy(buffer + used, stream + from, n);
        used += n;
        dropped = handler->serve(buffer, used, pair[0]);
        if (dropped.isEmpty() && used > std::size_t(kMaxFrame))
            std::abort(); // more than one unfinished request kept (a dropped client's is not)
    }
    const double ms =
        double(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count()) /
        1000;
    if (ms > 250) {
        std::fprintf(stderr, "handling took %.0f ms\n", ms);
        std::abort();
    }

    // The requests due an answer, in the order sent, up to a frame that
    // cannot be followed.
    struct Due {
        int transaction, unit, function;
    };
    std::vector<Due> due;
    for (std::size_t at = 0;;) {
        const TFrame f = nextFrame(stream + at, length - at);
        if (f.kind == TFrame::Incomplete || f.kind == TFrame::Broken)
            break;
        const std::uint8_t* r = stream + at;
        if (f.kind == TFrame::Request && r[kHeaderLength] < 0x80)
            due.push_back({r[0] << 8 | r[1], r[6], r[kHeaderLength]});
        at += std::size_t(f.length);
    }
    const QByteArray out = drain();
    const auto* o = reinterpret_cast<const std::uint8_t*>(out.constData());
    std::size_t at = 0;
    for (const Due& d : due) {
        const TFrame f = nextFrame(o + at, std::size_t(out.size()) - at);
        if (f.kind != TFrame::Request) {
            std::fprintf(stderr, "no answer to transaction %d\n", d.transaction);
            std::abort();
        }
        const std::uint8_t* a = o + at;
        const int function = a[kHeaderLength];
        const bool exception = function == (d.function | 0x80) && f.length == kHeaderLength + 2 &&
                               a[kHeaderLength + 1] >= 1 && a[kHeaderLength + 1] <= 11;
        const bool read = function == d.function && function >= 1 && function <= 4;
        if ((a[0] << 8 | a[1]) != d.transaction || a[6] != d.unit || !(read || exception)) {
            std::fprintf(stderr, "answer to transaction %d is not its own\n", d.transaction);
            std::abort();
        }
        at += std::size_t(f.length);
    }
    if (at != std::size_t(out.size())) {
        std::fprintf(stderr, "%zu bytes no request asked for\n", std::size_t(out.size()) - at);
        std::abort();
    }
    return 0;
}
