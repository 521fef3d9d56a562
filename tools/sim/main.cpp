// qta504-sim: a QTA-504 controller at the end of a pseudo-terminal, for the
// end-to-end tests and the demonstration. See usage() below.
#include "tools/sim/ptylink.h"
#include "tools/sim/script.h"
#include "tools/sim/simulator.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qta::sim;

namespace {

// Printed verbatim by --help; the option and command names here must match those handled in
// parseOptions and by Simulator::command.
const char* const kUsage = R"(Usage: qta504-sim [options]

Simulates a QTA-504 controller on a pseudo-terminal: sends status frames,
answers the program's requests, keeps the settings the program writes and a
500-record event log. Prints "qta504-sim: ready PATH -> /dev/pts/N" when ready.

Options:
  --link PATH          publish the line as the symbolic link PATH (an existing
                       link is replaced; removed again on exit)
  --period MS          a status frame every MS milliseconds (default 1000; 0: none)
  --voltages V,...     nine phase voltages N1 L1..L3, N2 L1..L3, N3 L1..L3, or one
                       value for all nine (default 230)
  --faults F1,F2,F3    phase-fault bytes of N1, N2, N3 (default 0,0,0)
  --awaria N           fault byte of the status frame (default 0)
  --program N          operating program 0..15 (default 1)
  --active N           active-line code 0..15 (default 1)
  --states S1,S2,S3    states 0..3 of N1, N2, N3 (default 3,3,3)
  --limits MIN,MAX,H   Umin, Umax and hysteresis of all three lines in the
                       configuration (default 195,253,8)
  --id TEXT            identifier, up to six characters (default QTA1v2)
  --events N           event records 0..N-1 written, the rest empty; newest N-1
  --wrapped NEWEST     all 500 event records written, the newest at NEWEST
  --events-file FILE   event records from a text file, one per line:
                         INDEX YEAR MONTH DAY HOUR MINUTE EVENT KOD1 KOD2 KOD3 KOD4
                         INDEX empty
                         newest INDEX
                       YEAR is the year - 2000; lines starting with # are comments
  --newest N           newest record index (overrides the above)
  --demo               demonstration: voltages wander around 230 V, every few
                       seconds a line dips and the controller switches lines,
                       logging events; now and then the active line is lost
                       for 15-30 s (as by outage); the same run every time
                       for one --seed
  --seed N             seed of the demonstration (default 504)
  --script FILE        timed steps: one per line, "TIME COMMAND...", TIME in
                       milliseconds since ready or "+MS" after the step above;
                       COMMAND is any command of standard input (below);
                       # comments; a bad line stops the start (exit 2)
  --at MS:COMMAND      one timed step (repeatable), e.g. --at "3000:awaria 128"
  --log FILE           log every frame received ("rx CODE bytes...") and sent
                       ("tx CODE bytes..."), payload bytes in decimal
  --log-times          start every log line with the wall-clock time in
                       milliseconds since 1970 and a space (benchmarks)
  --verbose            log to standard error as well
  --help               this text

Commands on standard input, one per line (end of input does not stop it):
  silent on|off        stop / resume all output (status frames and answers)
  period MS            status frame period (0: none)
  voltages V1 ... V9   the nine phase voltages (or one value for all)
  faults F1 F2 F3      phase-fault bytes
  awaria N             fault byte
  program N            operating program
  active N             active-line code
  states S1 S2 S3      line states
  status               send a status frame now
  add-event EVENT KOD1 KOD2 KOD3 KOD4
                       store a record after the newest one, stamped with the
                       controller's clock, and announce the new newest index
  newest               announce the newest index (unasked code-8 frame)
  drop CODE N          treat the next N frames of CODE from the program as lost
  raw HEX...           send raw bytes, e.g. raw ff 07 f8
  outage N1|N2|N3 [SECONDS]
                       the line loses its voltage and gets it back after
                       SECONDS (default 60); the controller qualifies it bad,
                       moves the load to the reserve (starting the generator
                       in programs 2 and 4) and back, at the times of its
                       configuration; the log gives the expected figures
  quit                 stop

Exit status: 0 after quit or a termination signal, 1 when the line cannot be
set up, 2 for bad options, a bad events file or a bad script.
)";

// Self-pipe: onSignal writes to [1], and the main loop polls [0], so a signal wakes poll and the
// loop stops outside the handler.
int gSignalPipe[2] = {-1, -1};

// Does only a write to the nonblocking pipe, and restores errno, because the handler can interrupt
// code that is about to read errno.
void onSignal(int sig) {
    const int saved = errno;
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
    errno = saved;
}

// Steady clock, so script timing and ticks are not disturbed by wall-clock changes; log timestamps
// use the wall clock instead.
qint64 nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Optional fields stay empty unless given, so main leaves the simulator's own defaults in place
// for them.
struct Options {
    QString link;
    int period = 1000;
    std::optional<std::array<int, 9>> voltages;
    std::optional<std::array<int, 3>> faults;
    std::optional<int> awaria, program, active, newest;
    std::optional<std::array<int, 3>> states;
    std::optional<std::array<int, 3>> limits;
    QByteArray id = "QTA1v2";
    std::optional<int> events, wrapped;
    QString eventsFile;
    bool demo = false;
    std::uint32_t seed = 504;
    QString logPath;
    bool verbose = false;
    bool logTimes = false;
    QString scriptFile;
    QStringList at;
};

class UsageError {
public:
    explicit UsageError(QString m) : message(std::move(m)) {}
    QString message;
};

// Parses base 10 and checks the inclusive range lo..hi; any failure throws UsageError naming the
// option and the text.
int number(const QString& opt, const QString& text, int lo, int hi) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < lo || v > hi)
        throw UsageError(
            QStringLiteral("%1: \"%2\" is not a number %3..%4").arg(opt, text).arg(lo).arg(hi));
    return v;
}

// "a,b,c" or "a b c": exactly `count` numbers, or a single one for all when allowed.
template <std::size_t N>
std::array<int, N> numbers(const QString& opt, const QString& text, int lo, int hi,
                           bool oneForAll) {
    // Splits on any run of commas and whitespace and skips empty parts, so "1, 2,,3" yields three
    // numbers.
    const QStringList parts =
        text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    std::array<int, N> out{};
    // Only --voltages passes oneForAll, which is how "--voltages 230" fills all nine phases.
    if (oneForAll && parts.size() == 1) {
        out.fill(number(opt, parts[0], lo, hi));
        return out;
    }
    if (parts.size() != qsizetype(N))
        throw UsageError(QStringLiteral("%1 needs %2 comma-separated numbers").arg(opt).arg(N));
    for (std::size_t k = 0; k < N; ++k)
        out[k] = number(opt, parts[qsizetype(k)], lo, hi);
    return out;
}

// Throws UsageError for unknown options, missing values or bad numbers; --help prints the usage
// and exits 0 directly.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        QString opt = QString::fromLocal8Bit(argv[i]);
        std::optional<QString> inlineValue;
        // Accepts "--opt=value" as well as "--opt value": "--at=3000:awaria 128" splits at the
        // first '=' into "--at" and "3000:awaria 128".
        if (const qsizetype eq = opt.indexOf(u'='); opt.startsWith(u"--") && eq > 0) {
            inlineValue = opt.mid(eq + 1);
            opt.truncate(eq);
        }
        // Consumes the next argument by advancing i, so the for loop skips it; flags such as
        // --demo never call it.
        const auto value = [&]() -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw UsageError(QStringLiteral("%1 needs a value").arg(opt));
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (opt == u"--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (opt == u"--link") {
            o.link = value();
        } else if (opt == u"--period") {
            o.period = number(opt, value(), 0, 3600000);
        } else if (opt == u"--voltages") {
            o.voltages = numbers<9>(opt, value(), 0, 65535, true);
        } else if (opt == u"--faults") {
            o.faults = numbers<3>(opt, value(), 0, 255, false);
        } else if (opt == u"--awaria") {
            o.awaria = number(opt, value(), 0, 255);
        } else if (opt == u"--program") {
            o.program = number(opt, value(), 0, 15);
        } else if (opt == u"--active") {
            o.active = number(opt, value(), 0, 15);
        } else if (opt == u"--limits") {
            o.limits = numbers<3>(opt, value(), 0, 65535, false);
        } else if (opt == u"--states") {
            o.states = numbers<3>(opt, value(), 0, 3, false);
        } else if (opt == u"--id") {
            const QString id = value();
            const QByteArray latin = id.toLatin1();
            if (id.isEmpty() || id.size() > 6 || QString::fromLatin1(latin) != id)
                throw UsageError(QStringLiteral("--id needs one to six Latin-1 characters"));
            // Pads to exactly six bytes with spaces, so "AB" is stored as "AB" and four spaces.
            o.id = latin.leftJustified(6, ' ');
        } else if (opt == u"--events") {
            o.events = number(opt, value(), 0, kRingSize);
        } else if (opt == u"--wrapped") {
            o.wrapped = number(opt, value(), 0, kRingSize - 1);
        } else if (opt == u"--events-file") {
            o.eventsFile = value();
        } else if (opt == u"--newest") {
            o.newest = number(opt, value(), 0, kRingSize - 1);
        } else if (opt == u"--demo") {
            o.demo = true;
        } else if (opt == u"--seed") {
            o.seed = std::uint32_t(number(opt, value(), 0, INT_MAX));
        } else if (opt == u"--log") {
            o.logPath = value();
        } else if (opt == u"--log-times") {
            o.logTimes = true;
        } else if (opt == u"--script") {
            o.scriptFile = value();
        } else if (opt == u"--at") {
            o.at << value();
        } else if (opt == u"--verbose") {
            o.verbose = true;
        } else {
            throw UsageError(QStringLiteral("unknown option \"%1\"").arg(opt));
        }
    }
    // Counts how many of the three event-log sources were given; more than one is a usage error.
    if (int(o.events.has_value()) + int(o.wrapped.has_value()) + int(!o.eventsFile.isEmpty()) > 1)
        throw UsageError(QStringLiteral("use only one of --events, --wrapped, --events-file"));
    return o;
}

// Points `link` at `target`, replacing an older symbolic link in one step.
bool publishLink(const QString& link, const QString& target, QString* error) {
    // encodeName gives the path in the file system's local encoding for the POSIX calls below.
    const QByteArray l = QFile::encodeName(link);
    const QByteArray t = QFile::encodeName(target);
    struct stat st {};
    // lstat inspects the path itself without following a link; a missing path passes, while an
    // existing regular file or directory is refused.
    if (::lstat(l.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = QStringLiteral("%1 exists and is not a symbolic link; not replacing it").arg(link);
        return false;
    }
    // The temporary name is made unique by the process id, and any leftover from an earlier run is
    // removed so symlink does not fail on an existing name.
    const QByteArray tmp = l + ".tmp" + QByteArray::number(::getpid());
    ::unlink(tmp.constData());
    // rename replaces the old link in one step, so a reader opening the name sees either the old
    // target or the new one, never no link at all.
    if (::symlink(t.constData(), tmp.constData()) != 0 ||
        ::rename(tmp.constData(), l.constData()) != 0) {
        *error = QStringLiteral("cannot create the link %1: %2")
                     .arg(link, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

// Removes the link only while it is still ours: another simulator may have taken the name over.
void withdrawLink(const QString& link, const QString& target) {
    const QByteArray l = QFile::encodeName(link);
    // readlink does not NUL-terminate, so only the n returned bytes are compared with the target.
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(l.constData(), buf, sizeof buf - 1);
    if (n > 0 && QByteArray(buf, n) == QFile::encodeName(target))
        ::unlink(l.constData());
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    try {
        opt = parseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "qta504-sim: %s\nTry qta504-sim --help.\n", qPrintable(e.message));
        // Exit status 2 marks bad options, as the usage text states.
        return 2;
    }

    // Opened with "w", so each run starts a fresh log.
    std::FILE* logFile = nullptr;
    if (!opt.logPath.isEmpty()) {
        logFile = std::fopen(QFile::encodeName(opt.logPath).constData(), "w");
        if (!logFile) {
            std::fprintf(stderr, "qta504-sim: cannot write the log %s: %s\n",
                         qPrintable(opt.logPath), std::strerror(errno));
            return 2;
        }
    }
    // Tests read the log while the simulator runs: every line goes out at once.
    const auto log = [&](const QString& line) {
        // With --log-times each line starts with the wall-clock milliseconds and a space before
        // the text.
        const QByteArray l =
            (opt.logTimes ? QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' '
                          : QByteArray()) +
            line.toLocal8Bit();
        if (logFile) {
            std::fprintf(logFile, "%s\n", l.constData());
            std::fflush(logFile);
        }
        if (opt.verbose) {
            std::fprintf(stderr, "%s\n", l.constData());
            std::fflush(stderr);
        }
    };

    PtyLink pty;
    // Output nobody read for half a second is thrown away; the log says so,
    // since a slow reader then misses frames that were sent.
    const auto writeFrame = [&](const QByteArray& frame) {
        // Comparing the flush counter before and after this write is how a stale flush during the
        // write is detected and logged.
        const int flushes = pty.staleFlushes();
        const bool ok = pty.write(frame, nowMs());
        if (pty.staleFlushes() != flushes)
            log(QStringLiteral("stale %1 bytes unread for 0.5 s, flushed")
                    .arg(pty.lastFlushedBytes()));
        return ok;
    };
    Simulator sim(writeFrame, log);
    sim.identifier = opt.id;
    if (opt.voltages)
        sim.live.voltages = *opt.voltages;
    if (opt.faults)
        sim.live.faults = *opt.faults;
    if (opt.states)
        sim.live.states = *opt.states;
    // value_or keeps the simulator's initial value when the option was not given.
    sim.live.awaria = opt.awaria.value_or(sim.live.awaria);
    sim.live.program = opt.program.value_or(sim.live.program);
    // Bits 3 to 6 of configuration byte 30 take the program, and mask 0x87 keeps the other bits:
    // program 5 gives (old & 0x87) | 40.
    if (opt.program) // the configuration holds the program as well
        sim.config[30] = char((std::uint8_t(sim.config[30]) & 0x87) | (*opt.program << 3));
    for (int line = 0; opt.limits && line < 3; ++line)
        for (int k = 0; k < 3; ++k) {
            sim.config[line * 6 + k * 2] = char((*opt.limits)[std::size_t(k)] >> 8);
            sim.config[line * 6 + k * 2 + 1] = char((*opt.limits)[std::size_t(k)] & 0xFF);
        }
    sim.live.active = opt.active.value_or(sim.live.active);
    // At most one of --events, --wrapped and --events-file reaches here; --newest is applied last
    // so it overrides the newest index any of them set.
    if (opt.events)
        sim.ring.seed(*opt.events);
    if (opt.wrapped)
        sim.ring.seedWrapped(*opt.wrapped);
    if (!opt.eventsFile.isEmpty()) {
        QString error;
        if (!sim.ring.load(opt.eventsFile, &error)) {
            std::fprintf(stderr, "qta504-sim: %s\n", qPrintable(error));
            return 2;
        }
    }
    if (opt.newest)
        sim.ring.setNewest(*opt.newest);

    // Timed steps, checked whole before the line is offered: each command is
    // tried on a simulator of its own that writes nowhere.
    std::vector<ScriptStep> steps;
    // Script errors are found before the pseudo-terminal exists, so a bad script exits 2 without
    // ever offering the line.
    try {
        // A fresh one for each: a command's effect (an outage under way) must not refuse the next.
        const auto check = [](const QString& command) {
            // The probe's writer reports success and its logger discards everything, so checking a
            // command sends and logs nothing; it runs at time 0.
            Simulator probe([](const QByteArray&) { return true; }, [](const QString&) {});
            QString why;
            return probe.command(command, 0, &why) == Simulator::CommandResult::Error ? why
                                                                                      : QString();
        };
        if (!opt.scriptFile.isEmpty()) {
            QFile f(opt.scriptFile);
            if (!f.open(QIODevice::ReadOnly))
                throw ScriptError(QStringLiteral("cannot read the script %1: %2")
                                      .arg(opt.scriptFile, f.errorString()));
            steps = parseScript(QString::fromUtf8(f.readAll()), opt.scriptFile, check);
        }
        for (const QString& a : opt.at)
            steps.push_back(parseAt(a, check));
        // The loop below only ever looks at steps[nextStep], so it depends on this call leaving
        // the steps in order of atMs.
        orderSteps(steps);
    } catch (const ScriptError& e) {
        std::fprintf(stderr, "qta504-sim: %s\n", qPrintable(e.message()));
        return 2;
    }

    QString error;
    // Exit status 1 marks a line that cannot be set up.
    if (!pty.open(&error)) {
        std::fprintf(stderr, "qta504-sim: cannot set up the pseudo-terminal: %s\n",
                     qPrintable(error));
        return 1;
    }

    // Nonblocking so the handler's write can never block, close-on-exec so the descriptors are not
    // inherited by other programs.
    if (::pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::perror("qta504-sim: pipe");
        return 1;
    }
    // No SA_RESTART in sa_flags, so a signal interrupts poll with EINTR; SIGPIPE is ignored so a
    // write to a closed pipe fails with EPIPE instead of ending the process.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // The link is published only after everything that can fail with status 2 or the pipe error,
    // and it points at the slave path of this run.
    if (!opt.link.isEmpty() && !publishLink(opt.link, pty.slavePath(), &error)) {
        std::fprintf(stderr, "qta504-sim: %s\n", qPrintable(error));
        return 1;
    }
    // stdout is flushed at once because it is usually a pipe, and the ready line is what tells a
    // waiting process the line can be opened.
    const QString shown = opt.link.isEmpty() ? pty.slavePath() : opt.link;
    std::printf("qta504-sim: ready %s -> %s\n", qPrintable(shown), qPrintable(pty.slavePath()));
    std::fflush(stdout);
    log(QStringLiteral("ready %1 -> %2").arg(shown, pty.slavePath()));

    // Script step times are measured from this moment, matching "milliseconds since ready" in the
    // usage.
    const qint64 readyAt = nowMs();
    sim.start(readyAt, opt.period, opt.demo, opt.seed);

    bool stdinOpen = true;
    QByteArray stdinBuf;
    bool running = true;
    std::size_t nextStep = 0;
    // Runs one command from a script step or standard input: Quit ends the loop, and an error goes
    // to standard error and to the log as "cmd-error" without stopping.
    const auto run = [&](const QString& line) {
        QString cmdError;
        switch (sim.command(line, nowMs(), &cmdError)) {
        case Simulator::CommandResult::Quit: running = false; break;
        case Simulator::CommandResult::Error:
            std::fprintf(stderr, "qta504-sim: %s\n", qPrintable(cmdError));
            std::fflush(stderr);
            log(QStringLiteral("cmd-error ") + cmdError);
            break;
        case Simulator::CommandResult::Done: break;
        }
    };
    while (running) {
        // Runs every step already due before ticking; running is rechecked because a step may be
        // quit.
        while (running && nextStep < steps.size() && nowMs() - readyAt >= steps[nextStep].atMs) {
            const ScriptStep& step = steps[nextStep++];
            log(QStringLiteral("step %1 %2").arg(step.atMs).arg(step.command));
            run(step.command);
        }
        if (!running)
            break;
        sim.tick(nowMs());
        // A negative wait means no tick is pending; otherwise the next step's due time can shorten
        // it, e.g. a tick in 300 ms and a step in 120 ms give a 120 ms poll.
        qint64 wait = sim.msUntilNextTick(nowMs());
        if (nextStep < steps.size()) {
            const qint64 due = std::max<qint64>(0, readyAt + steps[nextStep].atMs - nowMs());
            wait = wait < 0 ? due : std::min(wait, due);
        }
        // Once standard input has ended its descriptor becomes -1, which poll ignores.
        pollfd fds[3] = {{pty.masterFd(), POLLIN, 0},
                         {gSignalPipe[0], POLLIN, 0},
                         {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        // A negative wait blocks until input or a signal; long waits are clamped to fit poll's int
        // timeout.
        const int n = ::poll(fds, 3, wait < 0 ? -1 : int(std::min<qint64>(wait, INT_MAX)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("qta504-sim: poll");
            break;
        }
        // A signal is checked before line data, and the break leads to the normal cleanup and exit
        // status 0.
        if (fds[1].revents) {
            char sig = 0;
            [[maybe_unused]] const ssize_t r = ::read(gSignalPipe[0], &sig, 1);
            log(QStringLiteral("signal %1, stopping").arg(int(sig)));
            break;
        }
        // An empty read with a hangup or error sleeps 50 ms so the loop cannot spin on a
        // descriptor that stays readable.
        if (fds[0].revents) {
            const QByteArray bytes = pty.read();
            if (!bytes.isEmpty())
                sim.receive(bytes, nowMs());
            else if (fds[0].revents & (POLLHUP | POLLERR))
                ::usleep(50000); // cannot happen while our slave descriptor is open; never spin
        }
        if (fds[2].revents) {
            char buf[4096];
            // End of input or a real read error closes standard input; EINTR and EAGAIN just leave
            // it open for the next poll.
            const ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
            if (r > 0) {
                stdinBuf.append(buf, r);
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Scripts run the simulator with no input at all: it keeps going until a signal.
                stdinOpen = false;
                // A final line with no newline is terminated here, so it still runs below.
                if (!stdinBuf.isEmpty())
                    stdinBuf.append('\n');
            }
            qsizetype nl;
            // Runs each complete line in order and stops early when one quits, leaving the rest of
            // the buffer unrun.
            while (running && (nl = stdinBuf.indexOf('\n')) >= 0) {
                const QString line = QString::fromLocal8Bit(stdinBuf.left(nl));
                stdinBuf.remove(0, nl + 1);
                run(line);
            }
        }
    }

    // The link is withdrawn on every path that leaves the loop, after quit, a signal or a poll
    // error, all ending with status 0.
    if (!opt.link.isEmpty())
        withdrawLink(opt.link, pty.slavePath());
    log(QStringLiteral("stopped"));
    if (logFile)
        std::fclose(logFile);
    return 0;
}
