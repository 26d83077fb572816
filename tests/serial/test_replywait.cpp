// How many bytes a line lets come before it reads a begun reply again: the
// rest of the reply asked for from its first possible beginning, the rest of
// an exception reply once its function byte shows one, at the least one.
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

QTEST_APPLESS_MAIN(TestReplyWait)
#include "test_replywait.moc"
