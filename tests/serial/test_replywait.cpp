// How many bytes a line lets come before it reads a begun reply again: the
// rest of the reply asked for from its first possible beginning, the rest of
// an exception reply once its function byte shows one, at the least one.
// When a meter's reply is planned to be whole, from its measured turnaround.
#include "protocol/modbusframe.h"
#include "protocol/replyframe.h"
#include "serial/replywait.h"

#include <QtTest>

namespace {

// The reply's shape for a read of `count` registers of the meter at address 2.
ReplyShape ReadShape(int count)
{
    std::uint8_t frame[8];
    const int length = BuildReadFrame(2, 0x0E, static_cast<std::uint8_t>(count), frame);
    ReplyShape shape;
    ReplyShapeOf(QByteArray(reinterpret_cast<const char *>(frame), length), shape);
    return shape;
}

} // namespace

class TestReplyWait : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bytesBeforeReplyEnds_data();
    void bytesBeforeReplyEnds();
    void replyClockPlansFromTurnaround_data();
    void replyClockPlansFromTurnaround();
    void replyClockMeasuresAgain();
};

void TestReplyWait::bytesBeforeReplyEnds_data()
{
    QTest::addColumn<int>("registers");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("wanted");

    // One register: a 7-byte reply, or a 5-byte exception reply.
    QTest::newRow("nothing yet: the reply asked for") << 1 << QByteArray() << 7;
    QTest::newRow("the address alone") << 1 << QByteArray::fromHex("02") << 6;
    QTest::newRow("address and function: a reply") << 1 << QByteArray::fromHex("0203") << 5;
    QTest::newRow("address and exception function") << 1 << QByteArray::fromHex("0283") << 3;
    QTest::newRow("five of seven") << 1 << QByteArray::fromHex("0203020898") << 2;
    QTest::newRow("six of seven") << 1 << QByteArray::fromHex("0203020898fa") << 1;
    QTest::newRow("noise only: a frame must begin after it") << 1 << QByteArray::fromHex("ff0011") << 7;
    QTest::newRow("noise, then the address") << 1 << QByteArray::fromHex("ff0002") << 6;
    QTest::newRow("a wrong byte count begins nothing") << 1 << QByteArray::fromHex("0203040000") << 7;
    // A whole exception's length is in (its CRC failed): what follows may begin the reply.
    QTest::newRow("a judged exception frame") << 1 << QByteArray::fromHex("028301ffff") << 7;
    QTest::newRow("a judged exception, then the address") << 1 << QByteArray::fromHex("028301ffff02") << 6;
    // Eighteen registers: a 41-byte reply.
    QTest::newRow("block: nothing yet") << 18 << QByteArray() << 41;
    QTest::newRow("block: header in") << 18 << QByteArray::fromHex("020324") << 38;
    // A beginning whose second byte is no function of the reply begins nothing.
    QTest::newRow("block: a false start, then an exception") << 18 << QByteArray::fromHex("020283") << 3;
    // The exchange looks past a beginning only once its whole length is in.
    QTest::newRow("block: the first beginning decides") << 18 << QByteArray::fromHex("0203240000000002") << 33;
}

void TestReplyWait::bytesBeforeReplyEnds()
{
    QFETCH(int, registers);
    QFETCH(QByteArray, received);
    QFETCH(int, wanted);
    QCOMPARE(BytesBeforeReplyEnds(ReadShape(registers), received), wanted);
}

void TestReplyWait::replyClockPlansFromTurnaround_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("requestBytes");
    QTest::addColumn<int>("replyBytes");
    QTest::addColumn<qint64>("firstByteUs");
    QTest::addColumn<qint64>("plannedUs");

    // 9600 baud: 1041.67 us a byte. A first byte 12 ms after an 8-byte request:
    // 9375 us of request and first byte, a turnaround of 2625 us.
    QTest::newRow("voltage read, 9600") << 9600 << 8 << 7 << qint64(12000) << qint64(8334 + 2625 + 7292);
    QTest::newRow("block read, 9600") << 9600 << 8 << 41 << qint64(12000) << qint64(8334 + 2625 + 42709);
    QTest::newRow("block read, 38400") << 38400 << 8 << 41 << qint64(5000) << qint64(2084 + 2656 + 10678);
    // Sooner than its own wire time (a pseudo-terminal, a gateway's buffer): no turnaround.
    QTest::newRow("no negative turnaround") << 9600 << 8 << 7 << qint64(3000) << qint64(8334 + 0 + 7292);
    QTest::newRow("the line's default baud") << 0 << 8 << 7 << qint64(12000) << qint64(8334 + 2625 + 7292);
}

void TestReplyWait::replyClockPlansFromTurnaround()
{
    QFETCH(int, baud);
    QFETCH(int, requestBytes);
    QFETCH(int, replyBytes);
    QFETCH(qint64, firstByteUs);
    QFETCH(qint64, plannedUs);
    ReplyClock clock(baud);
    QCOMPARE(clock.PlanUs(2, requestBytes, replyBytes), qint64(-1)); // not measured yet
    clock.Learn(2, requestBytes, firstByteUs);
    QCOMPARE(clock.PlanUs(2, requestBytes, replyBytes), plannedUs);
    // Each meter has its own.
    QCOMPARE(clock.PlanUs(3, requestBytes, replyBytes), qint64(-1));
}

void TestReplyWait::replyClockMeasuresAgain()
{
    ReplyClock clock(9600);
    clock.Learn(2, 8, 12000);
    const qint64 planned = clock.PlanUs(2, 8, 7);
    QVERIFY(planned > 0);
    for (int i = 1; i < ReplyClock::kPlannedPerMeasure; ++i)
        QCOMPARE(clock.PlanUs(2, 8, 7), planned);
    // Then one reply is waited for byte-wise, so a meter grown quicker is seen.
    QCOMPARE(clock.PlanUs(2, 8, 7), qint64(-1));
    clock.Learn(2, 8, 9375);
    QCOMPARE(clock.PlanUs(2, 8, 7), planned - 2625);
    // A reply later than planned teaches it at once, and the count goes on.
    clock.Learn(2, 8, 20000);
    QCOMPARE(clock.PlanUs(2, 8, 7), planned - 2625 + 10625);
}

QTEST_APPLESS_MAIN(TestReplyWait)
#include "test_replywait.moc"
