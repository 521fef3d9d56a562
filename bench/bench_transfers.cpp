// The transfer detector's cost per status reply: steady replies (what it
// sees nearly always) and a whole outage with its return, replayed.
#include "transfers/transferdetector.h"

#include <benchmark/benchmark.h>

using namespace qta;

namespace {

TTransferSample sample(qint64 ms, int active, int n1) {
    TTransferSample s;
    s.monoMs = ms;
    s.program = 1;
    s.activeLine = active;
    s.lineStates = {n1, 3, 3};
    return s;
}

void Steady(benchmark::State& state) {
    TTransferDetector d;
    int closed = 0;
    d.onClosed = [&closed](const TTransferRecord&) { ++closed; };
    qint64 ms = 0;
    for (auto _ : state) {
        d.status(sample(ms, 1, 3));
        ms += 500;
    }
    benchmark::DoNotOptimize(closed);
}
BENCHMARK(Steady);

// 60 replies: N1 lost, the load on N2 after 6 s, N1 back, the load home.
void Outage(benchmark::State& state) {
    TTransferDetector d;
    int closed = 0;
    d.onClosed = [&closed](const TTransferRecord&) { ++closed; };
    std::vector<TTransferSample> replies;
    for (int i = 0; i < 60; ++i) {
        const int active = i < 8 ? 1 : i < 12 ? 0 : i < 44 ? 2 : i < 48 ? 0 : 1;
        const int n1 = i < 4 ? 3 : i < 8 ? 2 : i < 20 ? 0 : i < 26 ? 1 : 3;
        replies.push_back(sample(i * 500, active, n1));
    }
    qint64 base = 0;
    for (auto _ : state) {
        for (TTransferSample s : replies) {
            s.monoMs += base;
            d.status(s);
        }
        base += 60 * 500;
    }
    state.SetItemsProcessed(state.iterations() * qint64(replies.size()));
    if (closed != int(state.iterations()))
        state.SkipWithError("not one record per outage");
}
BENCHMARK(Outage);

} // namespace

BENCHMARK_MAIN();
