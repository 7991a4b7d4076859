#include "counterstep.h"
#include "trafficmeter.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>

namespace {

constexpr qint64 second = 1000000000;

// Noon UTC, far from a month's edge in every time zone.
std::time_t noon(int year, int month, int day)
{
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    return timegm(&t);
}

// "YYYY-MM" as SavedState numbers a month.
int monthNumber(const QString &text)
{
    const QStringList parts = text.split('-');
    return parts[0].toInt() * 12 + parts[1].toInt() - 1;
}

// "YYYY-MM-DD" at noon UTC.
std::time_t dayOf(const QString &text)
{
    const QStringList parts = text.split('-');
    return noon(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
}

// The first moment of a local day, as the billing day's period begins.
std::time_t localMidnight(int year, int month, int day)
{
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Sets the time zone for the lifetime of the object, then restores it.
class TimeZone
{
public:
    explicit TimeZone(const QByteArray &zone)
        : before(qgetenv("TZ"))
        , hadOne(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZone()
    {
        if (hadOne)
            qputenv("TZ", before);
        else
            qunsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone &) = delete;
    TimeZone &operator=(const TimeZone &) = delete;

private:
    QByteArray before;
    bool hadOne;
};

CounterSample sample(quint64 rx, quint64 tx, bool up = true, bool carrier = true, int series = 0)
{
    CounterSample s;
    s.rxBytes = rx;
    s.txBytes = tx;
    s.up = up;
    s.carrier = carrier;
    s.series = series;
    return s;
}

} // namespace

class TestTrafficMeter : public QObject
{
    Q_OBJECT

private slots:
    void countsOneInterval_data();
    void countsOneInterval();
    void sessionStartsWhenTheLinkComesUp();
    void vanishedInterfaceIsDisconnectedAndRecountedWhenBack();
    void monthRollsOverAtItsFirstSecond();
    void restartContinuesTheMonth_data();
    void restartContinuesTheMonth();
    void monthWithoutAStateFile_data();
    void monthWithoutAStateFile();
    void recreatedInterfaceIsCountedWhole_data();
    void recreatedInterfaceIsCountedWhole();
    void monthTotalStopsAtTheTop();
    void clockStepsNeverLoseAMonth_data();
    void clockStepsNeverLoseAMonth();
    void periodOfAMoment_data();
    void periodOfAMoment();
    void periodFollowsTheLocalCalendar_data();
    void periodFollowsTheLocalCalendar();
    void periodRollsOverAtTheBillingDaysFirstSecond_data();
    void periodRollsOverAtTheBillingDaysFirstSecond();
    void changedBillingDayTakesEffectAtItsNextBoundary_data();
    void changedBillingDayTakesEffectAtItsNextBoundary();
};

// One interval between two readings, the receive counter doing what the row
// says; the send counter moves by a fixed 500 bytes a second so that the two
// directions are seen not to mix.
void TestTrafficMeter::countsOneInterval_data()
{
    QTest::addColumn<quint64>("before");
    QTest::addColumn<quint64>("after");
    QTest::addColumn<qint64>("elapsed"); // ns
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<quint64>("counted"); // bytes added to session and month

    const quint64 top = ~quint64(0);
    QTest::newRow("normal") << quint64(1000) << quint64(3000) << 2 * second << 1000u << quint64(2000);
    QTest::newRow("half a second") << quint64(0) << quint64(1000) << second / 2 << 2000u << quint64(1000);
    QTest::newRow("late reading") << quint64(0) << quint64(1500) << qint64(1.5 * second) << 1000u << quint64(1500);
    QTest::newRow("64-bit wrap") << top - 99 << quint64(900) << second << 1000u << quint64(1000);
    QTest::newRow("reset to zero and on") << quint64(5000000000) << quint64(4000) << second << 0u << quint64(4000);
    QTest::newRow("step of 2^63 - 1") << quint64(1) << (quint64(1) << 63) << second << 4294967295u
                                      << (quint64(1) << 63) - 1;
    QTest::newRow("reset from 2^62") << (quint64(1) << 62) << quint64(5) << second << 0u << quint64(5);
    QTest::newRow("zero elapsed") << quint64(1000) << quint64(2000) << qint64(0) << 0u << quint64(1000);
    QTest::newRow("unchanged") << quint64(7) << quint64(7) << second << 0u << quint64(0);
    QTest::newRow("beyond 32 bits a second")
        << quint64(0) << quint64(10000000000) << second << 4294967295u << quint64(10000000000);
    QTest::newRow("just below 32 bits a second")
        << quint64(0) << quint64(4294967294) << second << 4294967294u << quint64(4294967294);
}

void TestTrafficMeter::countsOneInterval()
{
    QFETCH(quint64, before);
    QFETCH(quint64, after);
    QFETCH(qint64, elapsed);
    QFETCH(quint32, rate);
    QFETCH(quint64, counted);

    const std::time_t now = noon(2026, 12, 15);
    TrafficMeter meter("eth0", "boot-a", std::nullopt, now - 3600);
    StatusReport first;
    meter.measure(sample(before, 10000), 5 * second, now, first);
    QCOMPARE(first.currentRxRate, 0u); // one reading has no rate
    QCOMPARE(first.openRxBytes, quint64(0));
    QCOMPARE(first.unbilledRxBytes, before); // a new boot: all of it was this month's

    StatusReport report;
    const quint64 txAfter = 10000 + quint64(500 * elapsed / second);
    meter.measure(sample(after, txAfter), 5 * second + elapsed, now + 1, report);
    QCOMPARE(report.currentRxRate, rate);
    QCOMPARE(report.openRxBytes, counted);
    // (a month total that would pass 2^64 stops at the top)
    QCOMPARE(report.unbilledRxBytes, before > ~quint64(0) - counted ? ~quint64(0) : before + counted);
    QCOMPARE(report.totalRxBytes, after);
    QCOMPARE(report.openTxBytes, txAfter - 10000);
    QCOMPARE(report.currentTxRate, elapsed > 0 ? 500u : 0u);
    QCOMPARE(report.state, std::string("Verbunden"));
}

void TestTrafficMeter::sessionStartsWhenTheLinkComesUp()
{
    const std::time_t now = noon(2026, 12, 15);
    TrafficMeter meter("wlan0", "boot", std::nullopt, now - 3600);
    StatusReport r;
    meter.measure(sample(100, 100), 0, now, r);
    meter.measure(sample(300, 200), second, now, r);
    QCOMPARE(r.openRxBytes, quint64(200));

    meter.measure(sample(350, 210, true, false), 2 * second, now, r);
    QCOMPARE(r.state, std::string("Getrennt"));
    QCOMPARE(r.openRxBytes, quint64(250)); // the down link's bytes still count
    meter.measure(sample(400, 220, false, true), 3 * second, now, r);
    QCOMPARE(r.state, std::string("Getrennt")); // carrier without IFF_UP

    meter.measure(sample(1400, 320), 4 * second, now, r);
    QCOMPARE(r.state, std::string("Verbunden"));
    QCOMPARE(r.openRxBytes, quint64(1000));
    QCOMPARE(r.openTxBytes, quint64(100));
    QCOMPARE(r.unbilledRxBytes, quint64(1400));
}

void TestTrafficMeter::vanishedInterfaceIsDisconnectedAndRecountedWhenBack()
{
    const std::time_t now = noon(2026, 12, 15);
    TrafficMeter meter("usb0", "boot", std::nullopt, now - 3600);
    StatusReport r;
    meter.measure(sample(5000, 5000), 0, now, r);
    meter.measure(sample(6000, 5500), second, now, r);

    meter.measure(std::nullopt, 2 * second, now, r);
    QCOMPARE(r.state, std::string("Getrennt"));
    QCOMPARE(r.currentRxRate, 0u);
    QCOMPARE(r.totalRxBytes, quint64(6000)); // the last known
    QCOMPARE(r.unbilledRxBytes, quint64(6000));

    // Re-created: its counters begin again; what they hold is new traffic.
    meter.measure(sample(300, 30), 3 * second, now, r);
    QCOMPARE(r.state, std::string("Verbunden"));
    QCOMPARE(r.currentRxRate, 0u);
    QCOMPARE(r.totalRxBytes, quint64(300));
    QCOMPARE(r.openRxBytes, quint64(300));
    QCOMPARE(r.unbilledRxBytes, quint64(6300));
    QCOMPARE(r.unbilledTxBytes, quint64(5530));
}

void TestTrafficMeter::monthRollsOverAtItsFirstSecond()
{
    // Local midnight, whatever the zone the test runs in.
    std::tm firstOfMonth {};
    firstOfMonth.tm_year = 2027 - 1900;
    firstOfMonth.tm_mon = 0;
    firstOfMonth.tm_mday = 1;
    firstOfMonth.tm_isdst = -1;
    const std::time_t newYear = std::mktime(&firstOfMonth);

    TrafficMeter meter("eth0", "boot", std::nullopt);
    StatusReport r;
    meter.measure(sample(0, 0), 0, newYear - 2, r);
    meter.measure(sample(700, 70), second, newYear - 1, r);
    QCOMPARE(r.unbilledRxBytes, quint64(700));
    QCOMPARE(meter.state().month, 2026 * 12 + 11);

    meter.measure(sample(1000, 100), 2 * second, newYear, r);
    QCOMPARE(r.unbilledRxBytes, quint64(300));
    QCOMPARE(r.unbilledTxBytes, quint64(30));
    QCOMPARE(r.openRxBytes, quint64(1000)); // the session goes on
    QCOMPARE(meter.state().month, 2027 * 12);
}

// The agent starts with a state file that loaded: what the counters gained
// while it was not running joins the month, never the session or the rate.
// A boot id may name the device too ("BOOT/DEVICE"): one created again under
// the name counts whole, even with a counter higher than the saved one.
void TestTrafficMeter::restartContinuesTheMonth_data()
{
    QTest::addColumn<QString>("savedBootId");
    QTest::addColumn<QString>("bootId");
    QTest::addColumn<int>("savedMonth");
    QTest::addColumn<quint64>("counterNow");
    QTest::addColumn<quint64>("month"); // unbilled after the first reading

    const int december = 2026 * 12 + 11;
    // Saved: 10000 bytes this month, counter at 50000.
    QTest::newRow("same boot") << "boot-a"
                               << "boot-a" << december << quint64(50600) << quint64(10600);
    QTest::newRow("same boot, interface re-created") << "boot-a"
                                                     << "boot-a" << december << quint64(200) << quint64(10200);
    QTest::newRow("after a reboot") << "boot-a"
                                    << "boot-b" << december << quint64(800) << quint64(10800);
    QTest::newRow("boot unknown") << "boot-a"
                                  << "" << december << quint64(800) << quint64(10800);
    QTest::newRow("saved last month") << "boot-a"
                                      << "boot-a" << december - 1 << quint64(50600) << quint64(600);
    QTest::newRow("same boot and device") << "boot-a/17"
                                          << "boot-a/17" << december << quint64(50600) << quint64(10600);
    QTest::newRow("same boot, device created again, counter higher")
        << "boot-a/17"
        << "boot-a/18" << december << quint64(60000) << quint64(70000);
    QTest::newRow("saved before devices were named") << "boot-a"
                                                     << "boot-a/17" << december << quint64(50600) << quint64(10600);
    QTest::newRow("device not known now") << "boot-a/17"
                                          << "boot-a" << december << quint64(50600) << quint64(10600);
    QTest::newRow("another boot, same device number") << "boot-a/17"
                                                      << "boot-b/17" << december << quint64(800) << quint64(10800);
}

void TestTrafficMeter::restartContinuesTheMonth()
{
    QFETCH(QString, savedBootId);
    QFETCH(QString, bootId);
    QFETCH(int, savedMonth);
    QFETCH(quint64, counterNow);
    QFETCH(quint64, month);

    SavedState saved;
    saved.key = "eth0";
    saved.bootId = savedBootId.toStdString();
    saved.month = savedMonth;
    saved.rxMonth = 10000;
    saved.rxCounter = 50000;
    TrafficMeter meter("eth0", bootId.toStdString(), saved);
    StatusReport r;
    meter.measure(sample(counterNow, 0), 0, noon(2026, 12, 15), r);
    QCOMPARE(r.unbilledRxBytes, month);
    QCOMPARE(r.openRxBytes, quint64(0));
    QCOMPARE(r.currentRxRate, 0u);
    QCOMPARE(meter.state().rxCounter, counterNow);
    QCOMPARE(meter.state().bootId, bootId.toStdString());
}

// Without a saved state the counters are all there is: what they hold is
// this month's only if the host started in this month.
void TestTrafficMeter::monthWithoutAStateFile_data()
{
    QTest::addColumn<qint64>("uptime"); // seconds before the first reading, 0 unknown
    QTest::addColumn<quint64>("month"); // unbilled after the first and a second reading

    QTest::newRow("booted this month: all of it") << qint64(86400) << quint64(5000 + 700);
    QTest::newRow("booted last month: from zero") << qint64(20 * 86400) << quint64(700);
    QTest::newRow("boot unknown: from zero") << qint64(0) << quint64(700);
}

void TestTrafficMeter::monthWithoutAStateFile()
{
    QFETCH(qint64, uptime);
    QFETCH(quint64, month);

    const std::time_t now = noon(2026, 12, 15);
    TrafficMeter meter("eth0", "boot", std::nullopt, uptime ? now - uptime : 0);
    StatusReport r;
    meter.measure(sample(5000, 0), 0, now, r);
    meter.measure(sample(5700, 0), second, now + 1, r);
    QCOMPARE(r.unbilledRxBytes, month);
    QCOMPARE(r.openRxBytes, quint64(700));
}

// 1000 bytes on the old interface; it is re-created under the same name and
// carries more. Its counter reads higher or lower than the old one's, which
// says nothing: the new index does, and the new counter counts whole. Also
// across a restart of the agent, by the index in the saved state; and where
// the new device got the old index back, by the removal the kernel announced.
void TestTrafficMeter::recreatedInterfaceIsCountedWhole_data()
{
    QTest::addColumn<quint64>("newCounter");
    QTest::addColumn<bool>("restart"); // the agent was not running meanwhile
    QTest::addColumn<int>("newIndex");
    QTest::addColumn<bool>("replaced"); // the old device's removal was announced

    QTest::newRow("new counter higher") << quint64(2000516) << false << 8 << false;
    QTest::newRow("new counter lower") << quint64(516) << false << 8 << false;
    QTest::newRow("new counter higher, agent restarted") << quint64(2000516) << true << 8 << false;
    QTest::newRow("new counter equal, agent restarted") << quint64(1000516) << true << 8 << false;
    QTest::newRow("old index back, new counter higher") << quint64(2000516) << false << 7 << true;
    QTest::newRow("old index back, new counter equal") << quint64(1000516) << false << 7 << true;
}

void TestTrafficMeter::recreatedInterfaceIsCountedWhole()
{
    QFETCH(quint64, newCounter);
    QFETCH(bool, restart);
    QFETCH(int, newIndex);
    QFETCH(bool, replaced);

    const std::time_t now = noon(2026, 12, 15);
    auto meter = std::make_unique<TrafficMeter>("veth0", "boot", std::nullopt, now - 60);
    StatusReport r;
    meter->measure(sample(516, 0, true, true, 7), 0, now, r);
    meter->measure(sample(1000516, 0, true, true, 7), second, now, r);
    QCOMPARE(r.unbilledRxBytes, quint64(1000516));
    if (restart)
        meter = std::make_unique<TrafficMeter>("veth0", "boot", meter->state(), now - 60);
    CounterSample recreated = sample(newCounter, 0, true, true, newIndex);
    recreated.replaced = replaced;
    meter->measure(recreated, 2 * second, now, r);
    QCOMPARE(r.unbilledRxBytes, 1000516 + newCounter);
    QCOMPARE(r.currentRxRate, 0u); // when its bytes were carried is not known
    QCOMPARE(meter->state().series, newIndex);
    meter->measure(sample(newCounter + 100, 0, true, true, newIndex), 3 * second, now, r);
    QCOMPARE(r.unbilledRxBytes, 1000516 + newCounter + 100);
}

// A month total close to 2^64 (only a damaged file can hold one) stays at
// the top instead of wrapping to a small number.
void TestTrafficMeter::monthTotalStopsAtTheTop()
{
    SavedState saved;
    saved.key = "eth0";
    saved.bootId = "boot";
    saved.month = 2026 * 12 + 11;
    saved.rxMonth = ~quint64(0) - 10;
    saved.rxCounter = 1000;
    TrafficMeter meter("eth0", "boot", saved);
    StatusReport r;
    meter.measure(sample(1500, 0), 0, noon(2026, 12, 15), r);
    QCOMPARE(r.unbilledRxBytes, ~quint64(0));
}

// The wall clock as a board without a real-time clock sees it: 1970 or the
// firmware's date until NTP sets it, and steps back and forth. Each reading
// is "YYYY-MM-DD:BYTES", BYTES carried since the reading before (since the
// save for the first); a saved state is "YYYY-MM:TOTAL", or empty for none,
// the host then started a minute before the first reading. The readings are
// a second apart on the monotonic clock.
void TestTrafficMeter::clockStepsNeverLoseAMonth_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("readings");
    QTest::addColumn<bool>("firstBehind"); // the meter says the clock is not believed at the first reading
    QTest::addColumn<QString>("month");    // "YYYY-MM:TOTAL" after the last reading
    QTest::addColumn<QString>("previous"); // the same for the month before, empty for none
    QTest::addColumn<int>("billingDay");   // months are periods from this day (see periodOf)

    QTest::newRow("started in 1970 beside December's total, then set")
        << "2026-12:1002200000"
        << "1970-01-01:100000 2026-12-10:0" << true << "2026-12:1002300000"
        << "" << 1;
    QTest::newRow("stepped back into November, then forward")
        << "2026-12:1003000000"
        << "2026-11-30:200000 2026-12-31:0" << true << "2026-12:1003200000"
        << "" << 1;
    QTest::newRow("in January, stepped back into December, then forward")
        << "2027-01:500000"
        << "2026-12-31:100000 2027-01-02:0" << true << "2027-01:600000"
        << "" << 1;
    QTest::newRow("a state from a later month, until the clock gets there")
        << "2027-03:5000000"
        << "2027-02-05:100000 2027-03-01:10" << true << "2027-03:5100010"
        << "" << 1;
    QTest::newRow("a step forward by months keeps the month before") << "2026-12:1000"
                                                                     << "2027-03-05:500" << false << "2027-03:500"
                                                                     << "2026-12:1000" << 1;
    QTest::newRow("a step forward by months while running, and back: taken back")
        << "2026-12:1000"
        << "2026-12-20:10 2027-03-05:500 2026-12-21:100 2027-01-02:7" << false << "2027-01:7"
        << "2026-12:1610" << 1;
    QTest::newRow("set from 1970 into a later month, then back: not taken back")
        << "2026-11:1000"
        << "1970-01-01:10 2026-12-20:500 2026-11-21:100 2026-12-22:0" << true << "2026-12:600"
        << "2026-11:1010" << 1;
    QTest::newRow("and a step back after it neither")
        << "2026-12:1000"
        << "2027-03-05:500 2026-12-20:100 2027-03-06:1" << false << "2027-03:601"
        << "2026-12:1000" << 1;
    QTest::newRow("no state, started in 1970, then set: all since the start")
        << ""
        << "1970-01-01:300000 2026-12-10:100000" << true << "2026-12:400000"
        << "" << 1;
    QTest::newRow("no state, the firmware's date of 2024, then set")
        << ""
        << "2024-06-01:300000 2026-12-10:100000" << true << "2026-12:400000"
        << "" << 1;
    // With the 15th, the same across its midnight; periods are labelled by
    // the month they began in.
    QTest::newRow("the 15th: stepped back across it, then forward")
        << "2027-01:1000"
        << "2027-01-14:200 2027-01-16:0" << true << "2027-01:1200"
        << "" << 15;
    QTest::newRow("the 15th: a step forward by months while running, and back: taken back")
        << "2026-12:1000"
        << "2027-01-10:10 2027-04-20:500 2027-01-11:100 2027-01-15:7" << false << "2027-01:7"
        << "2026-12:1610" << 15;
    QTest::newRow("the 15th: no state, started in 1970, then set")
        << ""
        << "1970-01-01:300000 2027-01-10:100000" << true << "2026-12:400000"
        << "" << 15;
    QTest::newRow("the 15th as it should be, as a control") << "2026-12:1000"
                                                            << "2027-01-14:5 2027-01-15:10" << false << "2027-01:10"
                                                            << "2026-12:1005" << 15;
    QTest::newRow("a month's end as it should be, as a control")
        << "2026-12:1000"
        << "2026-12-31:5 2027-01-01:10" << false << "2027-01:10"
        << "2026-12:1005" << 1;
}

void TestTrafficMeter::clockStepsNeverLoseAMonth()
{
    QFETCH(QString, saved);
    QFETCH(QString, readings);
    QFETCH(bool, firstBehind);
    QFETCH(QString, month);
    QFETCH(QString, previous);
    QFETCH(int, billingDay);

    const QStringList steps = readings.split(' ');
    std::optional<SavedState> state;
    quint64 counter = 1000000;
    if (!saved.isEmpty()) {
        state.emplace();
        state->key = "eth0";
        state->bootId = "boot";
        state->month = monthNumber(saved.section(':', 0, 0));
        state->rxMonth = saved.section(':', 1).toULongLong();
        state->rxCounter = counter;
        state->billingDay = billingDay;
    } else {
        counter = 0;
    }
    TrafficMeter meter("eth0", "boot", state, dayOf(steps[0].section(':', 0, 0)) - 60, true, billingDay);
    StatusReport r;
    for (int i = 0; i < steps.size(); ++i) {
        counter += steps[i].section(':', 1).toULongLong();
        const std::time_t at = dayOf(steps[i].section(':', 0, 0));
        meter.measure(sample(counter, 0), (i + 1) * second, at, r);
        if (i == 0)
            QCOMPARE(meter.clockBehind() != 0, firstBehind);
    }
    QCOMPARE(meter.clockBehind(), 0);
    QCOMPARE(meter.state().month, monthNumber(month.section(':', 0, 0)));
    QCOMPARE(meter.state().rxMonth, month.section(':', 1).toULongLong());
    QCOMPARE(r.unbilledRxBytes, meter.state().rxMonth);
    QCOMPARE(meter.state().previousMonth, previous.isEmpty() ? 0 : monthNumber(previous.section(':', 0, 0)));
    QCOMPARE(meter.state().rxPrevious, previous.section(':', 1).toULongLong());
}

// The period's edges in two zones: Berlin's midnight is 23:00 or 22:00 UTC,
// and in Santiago the change to summer time skips 00:00 of 2026-09-06, so
// that day's period begins at 01:00.
void TestTrafficMeter::periodOfAMoment_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("utc"); // the moment, "YYYY-MM-DD HH:MM:SS" in UTC
    QTest::addColumn<int>("billingDay");
    QTest::addColumn<QString>("period"); // "YYYY-MM", the month it began in

    const QByteArray berlin = "Europe/Berlin";
    QTest::newRow("the 15th, a second before local midnight") << berlin << "2027-01-14 22:59:59" << 15 << "2026-12";
    QTest::newRow("the 15th, at local midnight (23:00 UTC)") << berlin << "2027-01-14 23:00:00" << 15 << "2027-01";
    QTest::newRow("the 15th, in summer time (22:00 UTC)") << berlin << "2027-07-14 22:00:00" << 15 << "2027-07";
    QTest::newRow("the 15th, in summer time, a second before") << berlin << "2027-07-14 21:59:59" << 15 << "2027-06";
    QTest::newRow("day 1 is the calendar month") << berlin << "2026-12-31 23:00:00" << 1 << "2027-01";
    QTest::newRow("day 1, a second before") << berlin << "2026-12-31 22:59:59" << 1 << "2026-12";
    QTest::newRow("day 31 in February: its 28th") << berlin << "2027-02-27 23:00:00" << 31 << "2027-02";
    QTest::newRow("day 31 in February, a second before") << berlin << "2027-02-27 22:59:59" << 31 << "2027-01";
    QTest::newRow("day 31 in a leap February: its 29th") << berlin << "2028-02-28 23:00:00" << 31 << "2028-02";
    QTest::newRow("day 31 in a leap February, its 28th") << berlin << "2028-02-28 12:00:00" << 31 << "2028-01";
    QTest::newRow("day 29 in February: its 28th") << berlin << "2027-02-27 23:00:00" << 29 << "2027-02";
    QTest::newRow("day 29 in a leap February: its 29th") << berlin << "2028-02-27 23:00:00" << 29 << "2028-01";
    QTest::newRow("day 30 in April") << berlin << "2027-04-29 22:00:00" << 30 << "2027-04";
    QTest::newRow("day 31 in April: its 30th") << berlin << "2027-04-29 22:00:00" << 31 << "2027-04";
    QTest::newRow("day 31 in April, a second before") << berlin << "2027-04-29 21:59:59" << 31 << "2027-03";
    QTest::newRow("day 31 in May: not its 30th") << berlin << "2027-05-30 12:00:00" << 31 << "2027-04";
    QTest::newRow("day 31 on the 31st") << berlin << "2027-05-30 22:00:00" << 31 << "2027-05";
    QTest::newRow("2100 is no leap year") << berlin << "2100-02-27 23:00:00" << 29 << "2100-02";
    QTest::newRow("in January, before the 15th: December's") << berlin << "2027-01-02 12:00:00" << 15 << "2026-12";
    QTest::newRow("the day summer time begins (the 28th)") << berlin << "2027-03-27 23:00:00" << 28 << "2027-03";
    QTest::newRow("the day summer time ends (the 31st)") << berlin << "2027-10-30 22:00:00" << 31 << "2027-10";
    const QByteArray santiago = "America/Santiago";
    QTest::newRow("00:00 skipped: 23:59:59 the day before") << santiago << "2026-09-06 03:59:59" << 6 << "2026-08";
    QTest::newRow("00:00 skipped: 01:00 begins the 6th") << santiago << "2026-09-06 04:00:00" << 6 << "2026-09";
}

void TestTrafficMeter::periodOfAMoment()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, utc);
    QFETCH(int, billingDay);
    QFETCH(QString, period);

    const TimeZone inZone(zone);
    const QDateTime read = QDateTime::fromString(utc, "yyyy-MM-dd HH:mm:ss");
    const QDateTime moment(read.date(), read.time(), QTimeZone::utc());
    QCOMPARE(periodOf(std::time_t(moment.toSecsSinceEpoch()), billingDay), monthNumber(period));
}

// Every hour of 2027 and leap 2028, against Qt's own calendar and zone data:
// the period is the month of the local date, or the month before while the
// date is before the billing day (or the month's last day). Day 1 is monthOf.
void TestTrafficMeter::periodFollowsTheLocalCalendar_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("Santiago") << QByteArray("America/Santiago");
    QTest::newRow("Lord Howe (half-hour summer time)") << QByteArray("Australia/Lord_Howe");
}

void TestTrafficMeter::periodFollowsTheLocalCalendar()
{
    QFETCH(QByteArray, zone);

    const TimeZone inZone(zone);
    const QTimeZone qtZone(zone);
    QVERIFY(qtZone.isValid());
    const std::time_t from = noon(2027, 1, 1);
    const std::time_t to = noon(2029, 1, 1);
    int mismatches = 0;
    for (std::time_t t = from; t < to; t += 1800) {
        const QDate date = QDateTime::fromSecsSinceEpoch(t, qtZone).date();
        const int month = date.year() * 12 + date.month() - 1;
        QCOMPARE(monthOf(t), month);
        for (const int day : {1, 2, 15, 28, 29, 30, 31}) {
            const int expected = date.day() >= std::min(day, date.daysInMonth()) ? month : month - 1;
            if (periodOf(t, day) != expected && ++mismatches < 5)
                qWarning() << "at" << qint64(t) << "day" << day << "got" << periodOf(t, day) << "expected" << expected;
        }
    }
    QCOMPARE(mismatches, 0);
}

// Bytes a second before the billing day's local midnight go to the period
// before, bytes after it to the new one; the session goes on.
void TestTrafficMeter::periodRollsOverAtTheBillingDaysFirstSecond_data()
{
    QTest::addColumn<int>("billingDay");
    QTest::addColumn<QDate>("firstDay"); // the new period's first local day

    QTest::newRow("the 15th") << 15 << QDate(2027, 1, 15);
    QTest::newRow("day 31 in February") << 31 << QDate(2027, 2, 28);
    QTest::newRow("day 30 in a leap February") << 30 << QDate(2028, 2, 29);
    QTest::newRow("day 1") << 1 << QDate(2027, 1, 1);
}

void TestTrafficMeter::periodRollsOverAtTheBillingDaysFirstSecond()
{
    QFETCH(int, billingDay);
    QFETCH(QDate, firstDay);

    const TimeZone inZone("Europe/Berlin");
    const std::time_t boundary = localMidnight(firstDay.year(), firstDay.month(), firstDay.day());
    const int period = firstDay.year() * 12 + firstDay.month() - 1;
    TrafficMeter meter("eth0", "boot", std::nullopt, 0, true, billingDay);
    StatusReport r;
    meter.measure(sample(0, 0), second, boundary - 2, r);
    meter.measure(sample(700, 70), 2 * second, boundary - 1, r);
    QCOMPARE(r.unbilledRxBytes, quint64(700));
    QCOMPARE(meter.state().month, period - 1);

    meter.measure(sample(1000, 100), 3 * second, boundary, r);
    QCOMPARE(r.unbilledRxBytes, quint64(300));
    QCOMPARE(r.unbilledTxBytes, quint64(30));
    QCOMPARE(r.openRxBytes, quint64(1000));
    QCOMPARE(meter.state().month, period);
    QCOMPARE(meter.state().previousMonth, period - 1);
    QCOMPARE(meter.state().rxPrevious, quint64(700));
    QCOMPARE(meter.state().billingDay, billingDay);
}

// A state saved under one billing day, counted on under another. The saved
// state is "DAY:YYYY-MM:TOTAL", with "YYYY-MM:TOTAL" for the period before;
// the readings are as in clockStepsNeverLoseAMonth (noon UTC). The running
// period keeps its bytes and is labelled by the new rule's period of the
// first believed reading; a period its own rule has ended is not carried on.
void TestTrafficMeter::changedBillingDayTakesEffectAtItsNextBoundary_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("savedPrevious");
    QTest::addColumn<int>("billingDay");
    QTest::addColumn<QString>("readings");
    QTest::addColumn<QString>("afterFirst"); // "DAY:YYYY-MM:TOTAL" after the first reading
    QTest::addColumn<QString>("month");      // "YYYY-MM:TOTAL" after the last reading
    QTest::addColumn<QString>("previous");

    QTest::newRow("1st to 15th on the 20th: runs to January 15th")
        << "1:2026-12:1000"
        << "2026-11:50" << 15 << "2026-12-20:100 2027-01-14:10 2027-01-15:5"
        << "15:2026-12:1100"
        << "2027-01:5"
        << "2026-12:1110";
    QTest::newRow("1st to 15th on the 5th: November's, the previous moved below")
        << "1:2026-12:1000"
        << "2026-11:50" << 15 << "2026-12-05:100"
        << "15:2026-11:1100"
        << "2026-11:1100"
        << "2026-10:50";
    QTest::newRow("1st to 15th on the 5th, and on to the 15th")
        << "1:2026-12:1000"
        << "2026-11:50" << 15 << "2026-12-05:100 2026-12-14:1 2026-12-15:2"
        << "15:2026-11:1100"
        << "2026-12:2"
        << "2026-11:1101";
    QTest::newRow("20th to 10th on the 15th: December's, to January 10th")
        << "20:2026-11:1000"
        << "2026-10:50" << 10 << "2026-12-15:100 2027-01-09:1 2027-01-10:2"
        << "10:2026-12:1100"
        << "2027-01:2"
        << "2026-12:1101";
    QTest::newRow("15th back to 1st on December 20th: to January 1st")
        << "15:2026-12:1000"
        << "" << 1 << "2026-12-20:100 2026-12-31:1 2027-01-01:2"
        << "1:2026-12:1100"
        << "2027-01:2"
        << "2026-12:1101";
    QTest::newRow("ended by its own rule: a new period") << "1:2026-11:1000"
                                                         << "" << 15 << "2026-12-20:100"
                                                         << "15:2026-12:100"
                                                         << "2026-12:100"
                                                         << "2026-11:1000";
    QTest::newRow("ended by its own rule, the same label by the new one: runs on")
        << "1:2026-12:1000"
        << "2026-11:50" << 15 << "2027-01-10:100 2027-01-15:3"
        << "15:2026-12:1100"
        << "2027-01:3"
        << "2026-12:1100";
    QTest::newRow("the clock not believed: the change waits for it")
        << "1:2026-12:1000"
        << "2026-11:50" << 15 << "1970-01-01:100 2026-12-05:10"
        << "1:2026-12:1100"
        << "2026-11:1110"
        << "2026-10:50";
    QTest::newRow("the clock before the period: the change waits for it") << "1:2026-12:1000"
                                                                          << "" << 15 << "2026-11-20:100 2026-12-20:10"
                                                                          << "1:2026-12:1100"
                                                                          << "2026-12:1110"
                                                                          << "";
    QTest::newRow("the same day: nothing changes") << "15:2026-12:1000"
                                                   << "2026-11:50" << 15 << "2027-01-10:100"
                                                   << "15:2026-12:1100"
                                                   << "2026-12:1100"
                                                   << "2026-11:50";
}

void TestTrafficMeter::changedBillingDayTakesEffectAtItsNextBoundary()
{
    QFETCH(QString, saved);
    QFETCH(QString, savedPrevious);
    QFETCH(int, billingDay);
    QFETCH(QString, readings);
    QFETCH(QString, afterFirst);
    QFETCH(QString, month);
    QFETCH(QString, previous);

    SavedState state;
    state.key = "eth0";
    state.bootId = "boot";
    state.billingDay = saved.section(':', 0, 0).toInt();
    state.month = monthNumber(saved.section(':', 1, 1));
    state.rxMonth = saved.section(':', 2).toULongLong();
    if (!savedPrevious.isEmpty()) {
        state.previousMonth = monthNumber(savedPrevious.section(':', 0, 0));
        state.rxPrevious = savedPrevious.section(':', 1).toULongLong();
    }
    quint64 counter = 1000000;
    state.rxCounter = counter;
    const QStringList steps = readings.split(' ');
    TrafficMeter meter("eth0", "boot", state, 0, true, billingDay);
    StatusReport r;
    for (int i = 0; i < steps.size(); ++i) {
        counter += steps[i].section(':', 1).toULongLong();
        meter.measure(sample(counter, 0), (i + 1) * second, dayOf(steps[i].section(':', 0, 0)), r);
        if (i == 0) {
            QCOMPARE(meter.state().billingDay, afterFirst.section(':', 0, 0).toInt());
            QCOMPARE(meter.state().month, monthNumber(afterFirst.section(':', 1, 1)));
            QCOMPARE(meter.state().rxMonth, afterFirst.section(':', 2).toULongLong());
            QVERIFY(meter.state().previousMonth < meter.state().month);
        }
    }
    QCOMPARE(meter.state().billingDay, billingDay);
    QCOMPARE(meter.state().month, monthNumber(month.section(':', 0, 0)));
    QCOMPARE(meter.state().rxMonth, month.section(':', 1).toULongLong());
    QCOMPARE(r.unbilledRxBytes, meter.state().rxMonth);
    QCOMPARE(meter.state().previousMonth, previous.isEmpty() ? 0 : monthNumber(previous.section(':', 0, 0)));
    QCOMPARE(meter.state().rxPrevious, previous.section(':', 1).toULongLong());
}

QTEST_APPLESS_MAIN(TestTrafficMeter)
#include "tst_trafficmeter.moc"
