// The fake meter's side of the protocol, byte for byte, without a line.
#include "fakemeter.h"
#include "modbusrequestparser.h"
#include "protocol/modbusframe.h"

#include <QtTest>

namespace {

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

class TestFakeMeter : public QObject {
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void framesAcrossCallsAndGarbage();
    void otherAddressesAreIgnored();
    void parserOutcomes_data();
    void parserOutcomes();
    void faultsOfContent();
    void energyFollowsLoadWithTimeScale();
    void countsRequests();
};

void TestFakeMeter::replies_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("voltage 220.3 V") << Hex("02 03 00 0E 00 01 E5 FA") << Hex("02 03 02 08 9B BA 2F");
    QTest::newRow("energy 40000, low word first") << Hex("02 03 00 17 00 02 74 3C")
                                                  << Hex("02 03 04 9C 40 00 00 E6 B7");
    QTest::newRow("voltage threshold write") << Hex("02 10 00 33 00 01 02 09 C4 B0 A0") << Hex("02 10 00 33 00 4D F0");
    QTest::newRow("current threshold write") << Hex("02 10 00 34 00 02 04 13 88 00 00 7A A2")
                                             << Hex("02 10 00 34 00 4F C0");
    QTest::newRow("working-time threshold write") << Hex("02 10 00 38 00 02 04 00 82 00 00 5E 71")
                                                  << Hex("02 10 00 38 00 4A C0");
    QTest::newRow("clear energy") << Hex("02 10 01 54 00 02 04 00 00 00 00 F5 B4") << Hex("02 10 01 54 00 36 00");
    QTest::newRow("clear working time") << Hex("02 10 01 58 00 01 02 00 00 AF 78") << Hex("02 10 01 58 00 33 00");
    // 0x0013 is no register of the meter: illegal data address.
    QTest::newRow("unknown register") << Hex("02 03 00 13 00 01 75 FC") << Hex("02 83 02 30 F1");
}

void TestFakeMeter::replies()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    FakeMeter meter;
    meter.SetVoltage(220.3);
    meter.SetEnergy(40000);
    QCOMPARE(meter.HandleBytes(request), QList<QByteArray>{reply});
}

void TestFakeMeter::framesAcrossCallsAndGarbage()
{
    FakeMeter meter;
    meter.SetVoltage(220.3);
    const QByteArray voltage = Hex("02 03 00 0E 00 01 E5 FA");
    QVERIFY(meter.HandleBytes(voltage.left(3)).isEmpty());
    QCOMPARE(meter.HandleBytes(voltage.mid(3)).size(), 1);

    // Noise, a frame with a broken CRC, then two good frames in one batch.
    QByteArray stream = Hex("FF 00 17");
    stream += Hex("02 03 00 0E 00 01 E5 FB");
    stream += voltage + voltage;
    const QList<QByteArray> replies = meter.HandleBytes(stream);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0), Hex("02 03 02 08 9B BA 2F"));
    QCOMPARE(meter.RequestsReceived(), 3);
}

void TestFakeMeter::otherAddressesAreIgnored()
{
    FakeMeter meter;
    // Device 1, voltage register, valid CRC.
    QByteArray other = Hex("01 03 00 0E 00 01");
    const std::uint16_t crc = ModbusCrc16(reinterpret_cast<const std::uint8_t *>(other.constData()), 6);
    other.append(char(crc & 0xFF)).append(char(crc >> 8));
    QVERIFY(meter.HandleBytes(other).isEmpty());
    QCOMPARE(meter.RequestsReceived(), 0);
}

void TestFakeMeter::parserOutcomes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("consumed");

    const int needMore = int(ParseStatus::NeedMore);
    const int frame = int(ParseStatus::Frame);
    const int garbage = int(ParseStatus::Garbage);
    QTest::newRow("empty") << QByteArray() << needMore << 0;
    QTest::newRow("one byte") << Hex("02") << needMore << 0;
    QTest::newRow("read, 7 of 8 bytes") << Hex("02 03 00 0E 00 01 E5") << needMore << 0;
    QTest::newRow("read") << Hex("02 03 00 0E 00 01 E5 FA 02") << frame << 8;
    QTest::newRow("read, bad CRC") << Hex("02 03 00 0E 00 01 E5 FB") << garbage << 1;
    QTest::newRow("unknown function") << Hex("02 04 00 0E 00 01 E5 FA") << garbage << 1;
    QTest::newRow("write header only") << Hex("02 10 00 33 00 01") << needMore << 0;
    QTest::newRow("write, byte count mismatch") << Hex("02 10 00 33 00 01 04 09 C4 00 00") << garbage << 1;
    QTest::newRow("write, zero registers") << Hex("02 10 00 33 00 00 00 00 00") << garbage << 1;
    QTest::newRow("write") << Hex("02 10 00 33 00 01 02 09 C4 B0 A0") << frame << 11;
}

void TestFakeMeter::parserOutcomes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(int, consumed);
    ModbusRequest request;
    const ParseOutcome outcome = ParseModbusRequest(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                                    static_cast<std::size_t>(bytes.size()), request);
    QCOMPARE(int(outcome.status), status);
    QCOMPARE(int(outcome.consumed), consumed);
    if (outcome.status == ParseStatus::Frame) {
        QCOMPARE(int(request.address), 2);
        QCOMPARE(int(request.firstRegister), bytes.at(3) & 0xFF);
    }
}

void TestFakeMeter::faultsOfContent()
{
    FakeMeter meter;
    const QByteArray voltage = Hex("02 03 00 0E 00 01 E5 FA");
    const QByteArray write = Hex("02 10 00 33 00 01 02 09 C4 B0 A0");

    meter.SetCorruptCrc(true);
    const QByteArray corrupted = meter.HandleBytes(voltage).value(0);
    QCOMPARE(corrupted.size(), 7);
    QCOMPARE(corrupted.left(5), Hex("02 03 02 08 98"));
    QVERIFY(corrupted.right(2) != Hex("FA 2E")); // the good CRC of 220.0 V

    meter.ClearFaults();
    meter.SetStandardWriteEcho(true);
    QCOMPARE(meter.HandleBytes(write), QList<QByteArray>{Hex("02 10 00 33 00 01 F1 F5")});

    meter.ClearFaults();
    meter.SetSilentRegister(0x000E, true);
    QVERIFY(meter.HandleBytes(voltage).isEmpty());
    QCOMPARE(meter.HandleBytes(write).size(), 1);
    meter.SetSilent(true);
    QVERIFY(meter.HandleBytes(write).isEmpty());
    QCOMPARE(meter.RequestsFor(0x000E), 2); // silence still counts the request
    QCOMPARE(meter.RequestsFor(0x0033), 3);
}

void TestFakeMeter::energyFollowsLoadWithTimeScale()
{
    FakeMeter meter;
    meter.SetEnergy(1000);
    meter.SetPower(3600);
    QTest::qWait(50);
    QCOMPARE(meter.Energy(), 1000); // frozen by default
    // 3600 W for an hour of simulated time per real second: 3600 counts per second.
    meter.SetTimeScale(3600);
    // Working time counts whole minutes, a sixtieth of a real second here.
    QTRY_VERIFY_WITH_TIMEOUT(meter.Energy() > 1000 && meter.WorkTime() > 0, 2000);
    meter.SetTimeScale(0);
    const std::int32_t frozen = meter.Energy();
    QTest::qWait(50);
    QCOMPARE(meter.Energy(), frozen);
}

void TestFakeMeter::countsRequests()
{
    FakeMeter meter;
    const QByteArray voltage = Hex("02 03 00 0E 00 01 E5 FA");
    const QByteArray energy = Hex("02 03 00 17 00 02 74 3C");
    meter.HandleBytes(voltage + energy + voltage);
    QCOMPARE(meter.RequestsReceived(), 3);
    QCOMPARE(meter.RequestsFor(0x000E), 2);
    QCOMPARE(meter.RequestsFor(0x0017), 1);
    QCOMPARE(meter.RequestsFor(0x000F), 0);
    QCOMPARE(meter.RepliesSent(), 0); // nothing went out on a line
}

QTEST_GUILESS_MAIN(TestFakeMeter)
#include "test_fakemeter.moc"
