// How many bytes a line waits for before its port is worth reading: never so
// many that a reply or exception reply the exchange could take is left
// unread, at the least one.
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
    void bytesBeforeReplyCanEnd_data();
    void bytesBeforeReplyCanEnd();
};

void TestReplyWait::bytesBeforeReplyCanEnd_data()
{
    QTest::addColumn<int>("registers");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("wanted");

    // One register: a 7-byte reply; the 5-byte exception reply is the shorter.
    QTest::newRow("nothing yet: an exception could be whole first") << 1 << QByteArray() << 5;
    QTest::newRow("the address alone") << 1 << QByteArray::fromHex("02") << 4;
    QTest::newRow("address and function: a reply") << 1 << QByteArray::fromHex("0203") << 5;
    QTest::newRow("address and exception function") << 1 << QByteArray::fromHex("0283") << 3;
    QTest::newRow("five of seven") << 1 << QByteArray::fromHex("0203020898") << 2;
    QTest::newRow("six of seven") << 1 << QByteArray::fromHex("0203020898fa") << 1;
    QTest::newRow("noise only: a frame must begin after it") << 1 << QByteArray::fromHex("ff0011") << 5;
    QTest::newRow("noise, then the address") << 1 << QByteArray::fromHex("ff0002") << 4;
    QTest::newRow("a wrong byte count begins nothing") << 1 << QByteArray::fromHex("0203040000") << 5;
    // A whole exception's length is in (its CRC failed): what follows may begin the reply.
    QTest::newRow("a judged exception frame") << 1 << QByteArray::fromHex("028301ffff") << 5;
    // Eighteen registers: a 41-byte reply.
    QTest::newRow("block: nothing yet") << 18 << QByteArray() << 5;
    QTest::newRow("block: header in") << 18 << QByteArray::fromHex("020324") << 38;
    // A beginning whose second byte is no function of the reply begins nothing.
    QTest::newRow("block: a false start, then an exception") << 18 << QByteArray::fromHex("020283") << 3;
    // The exchange looks past a beginning only once its whole length is in.
    QTest::newRow("block: the first beginning decides") << 18 << QByteArray::fromHex("0203240000000002") << 33;
}

void TestReplyWait::bytesBeforeReplyCanEnd()
{
    QFETCH(int, registers);
    QFETCH(QByteArray, received);
    QFETCH(int, wanted);
    QCOMPARE(BytesBeforeReplyCanEnd(ReadShape(registers), received), wanted);
}

QTEST_APPLESS_MAIN(TestReplyWait)
#include "test_replywait.moc"
