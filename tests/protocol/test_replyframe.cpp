// Reply framing: the shape each request calls for, matching the bytes as they
// come in, and finding a reply among other bytes.
#include "protocol/modbusframe.h"
#include "protocol/replyframe.h"
#include "protocol/request.h"

#include "support/framebytes.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

QByteArray FrameOf(const Request &request)
{
    QByteArray frame;
    request.Serialize(frame);
    return frame;
}

ReplyShape ShapeOf(const QByteArray &frame)
{
    ReplyShape shape;
    ReplyShapeOf(frame, shape);
    return shape;
}

// Every request the program sends.
std::vector<std::unique_ptr<Request>> AllRequests()
{
    std::vector<std::unique_ptr<Request>> all;
    all.push_back(std::make_unique<QueryVoltageRequest>());
    all.push_back(std::make_unique<QueryCurrentRequest>());
    all.push_back(std::make_unique<QueryPowerRequest>());
    all.push_back(std::make_unique<QueryEnergyRequest>());
    all.push_back(std::make_unique<QueryWorkTimeRequest>());
    all.push_back(std::make_unique<QueryPowerFactorRequest>());
    all.push_back(std::make_unique<QueryTemperamentRequest>());
    all.push_back(std::make_unique<QueryFrequencyRequest>());
    all.push_back(std::make_unique<QueryWarningThresholdRequest>());
    all.push_back(std::make_unique<QueryWarningRequest>());
    all.push_back(std::make_unique<WriteVoltageWarningThresholdRequest>());
    all.push_back(std::make_unique<WriteCurrentWarningThresholdRequest>());
    all.push_back(std::make_unique<WriteEnergyWarningThresholdRequest>());
    all.push_back(std::make_unique<WritePowerWarningThresholdRequest>());
    all.push_back(std::make_unique<WriteTemperatureWarningThresholdRequest>());
    auto workTime = std::make_unique<WriteWorkTimeThresholdRequest>();
    workTime->SetValue(1.5);
    all.push_back(std::move(workTime));
    all.push_back(std::make_unique<ClearWorkTimeRequest>());
    all.push_back(std::make_unique<ClearEnergyRequest>());
    return all;
}

const QByteArray kVoltageRequest = Hex("0203000e0001e5fa");
const QByteArray kVoltageReply = Hex("020302089bba2f");
const QByteArray kCurrentRequest = Hex("0203000f0002f43b");
const QByteArray kClearEnergyRequest = Hex("0210015400020400000000f5b4");

} // namespace

Q_DECLARE_METATYPE(ReplyMatch)

class TestReplyFrame : public QObject {
    Q_OBJECT

private slots:
    void shapeOfRequests_data();
    void shapeOfRequests();
    void shapeRefusesOtherFrames_data();
    void shapeRefusesOtherFrames();
    void match_data();
    void match();
    void replyArrivingInPieces();
    void find_data();
    void find();
    void syncReadHasALengthOfItsOwn();
    void withRtuCrc_data();
    void withRtuCrc();
    void addressedFrame_data();
    void addressedFrame();
};

void TestReplyFrame::shapeOfRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("voltage, one register") << kVoltageRequest << 7 << Hex("020302");
    QTest::newRow("current, two registers") << kCurrentRequest << 9 << Hex("020304");
    QTest::newRow("threshold block, ten") << Hex("0203003200 0a6431") << 25 << Hex("020314");
    QTest::newRow("voltage threshold write") << Hex("0210003300010209c4b0a0") << 7 << Hex("0210003300");
    QTest::newRow("clear energy") << kClearEnergyRequest << 7 << Hex("0210015400");
    QTest::newRow("another address") << WithRtuCrc(Hex("0503000e0001")) << 7 << Hex("050302");
    QTest::newRow("input registers, as holding ones") << WithRtuCrc(Hex("0204000e0001")) << 7 << Hex("020402");
    QTest::newRow("input block of 40") << WithRtuCrc(Hex("010400000028")) << 85 << Hex("010450");
}

void TestReplyFrame::shapeOfRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    QFETCH(QByteArray, header);
    ReplyShape shape;
    QVERIFY(ReplyShapeOf(request, shape));
    QCOMPARE(shape.length, length);
    QCOMPARE(shape.header, header);
    QCOMPARE(shape.address, static_cast<std::uint8_t>(request.at(0)));
}

void TestReplyFrame::shapeRefusesOtherFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("too short") << kVoltageRequest.left(7);
    QTest::newRow("function 0x06") << WithRtuCrc(Hex("0206000e0001"));
    QTest::newRow("input read of 126 registers") << WithRtuCrc(Hex("0204000e007e"));
    QTest::newRow("read of no register") << WithRtuCrc(Hex("0203000e0000"));
    QTest::newRow("read of 126 registers") << WithRtuCrc(Hex("0203000e007e"));
}

void TestReplyFrame::shapeRefusesOtherFrames()
{
    QFETCH(QByteArray, frame);
    ReplyShape shape;
    QVERIFY(!ReplyShapeOf(frame, shape));
}

void TestReplyFrame::match_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ReplyMatch>("match");
    QTest::addColumn<int>("length");

    const QByteArray swapped = SwappedCrc(kVoltageReply);
    const QByteArray exception = WithRtuCrc(Hex("028302"));
    const QByteArray current = WithRtuCrc(Hex("0203040001000f"));

    QTest::newRow("nothing yet") << kVoltageRequest << QByteArray() << ReplyMatch::Incomplete << 0;
    QTest::newRow("address only") << kVoltageRequest << Hex("02") << ReplyMatch::Incomplete << 0;
    QTest::newRow("all but the CRC") << kVoltageRequest << kVoltageReply.left(5) << ReplyMatch::Incomplete << 0;
    QTest::newRow("whole") << kVoltageRequest << kVoltageReply << ReplyMatch::Complete << 7;
    QTest::newRow("whole, more behind") << kVoltageRequest << kVoltageReply + Hex("02") << ReplyMatch::Complete << 7;
    QTest::newRow("CRC bytes swapped") << kVoltageRequest << swapped << ReplyMatch::Corrupt << 7;
    QTest::newRow("exception") << kVoltageRequest << exception << ReplyMatch::Exception << 5;
    QTest::newRow("exception, CRC swapped") << kVoltageRequest << SwappedCrc(exception) << ReplyMatch::Corrupt << 5;
    QTest::newRow("exception begun") << kVoltageRequest << exception.left(3) << ReplyMatch::Incomplete << 0;
    QTest::newRow("another address") << kVoltageRequest << WithRtuCrc(Hex("030302089b")) << ReplyMatch::Foreign << 0;
    QTest::newRow("another function") << kVoltageRequest << WithRtuCrc(Hex("020402089b")) << ReplyMatch::Foreign << 0;
    // Same address and function, but two registers' worth: the current reply.
    QTest::newRow("another byte count") << kVoltageRequest << current << ReplyMatch::Foreign << 0;
    QTest::newRow("the other request's exception")
        << kVoltageRequest << WithRtuCrc(Hex("029002")) << ReplyMatch::Foreign << 0;
    const QByteArray inputRequest = WithRtuCrc(Hex("020400000002"));
    QTest::newRow("input read, whole") << inputRequest << WithRtuCrc(Hex("02040443668000")) << ReplyMatch::Complete
                                       << 9;
    QTest::newRow("input read, its exception") << inputRequest << WithRtuCrc(Hex("028402")) << ReplyMatch::Exception
                                               << 5;
    QTest::newRow("input read, a holding reply") << inputRequest << WithRtuCrc(Hex("02030443668000"))
                                                 << ReplyMatch::Foreign << 0;
    QTest::newRow("clear ack") << kClearEnergyRequest << Hex("02100154003600") << ReplyMatch::Complete << 7;
    QTest::newRow("clear, another register")
        << kClearEnergyRequest << Hex("02100158003300") << ReplyMatch::Foreign << 0;
    // The standard 8-byte echo: its first seven bytes end in no valid CRC.
    QTest::newRow("clear, standard echo")
        << kClearEnergyRequest << WithRtuCrc(Hex("021001540002")) << ReplyMatch::Corrupt << 7;
}

void TestReplyFrame::match()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, bytes);
    QFETCH(ReplyMatch, match);
    QFETCH(int, length);
    int found = 0;
    QCOMPARE(MatchReply(ShapeOf(request), bytes, 0, found), match);
    if (length > 0)
        QCOMPARE(found, length);
}

void TestReplyFrame::replyArrivingInPieces()
{
    const ReplyShape shape = ShapeOf(kVoltageRequest);
    for (int cut = 0; cut < kVoltageReply.size(); ++cut) {
        int length = 0;
        QCOMPARE(MatchReply(shape, kVoltageReply.left(cut), 0, length), ReplyMatch::Incomplete);
    }
    int length = 0;
    QCOMPARE(MatchReply(shape, kVoltageReply, 0, length), ReplyMatch::Complete);
}

void TestReplyFrame::find_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset");

    const QByteArray current = WithRtuCrc(Hex("0203040001000f"));
    const QByteArray sync = BuildLineSyncFrame(kMeterAddress);
    const QByteArray syncReply = WithRtuCrc(Hex("020306000f00010002"));
    QTest::newRow("alone") << kCurrentRequest << current << 0;
    QTest::newRow("after noise") << kCurrentRequest << Hex("ff0002") + current << 3;
    QTest::newRow("in pieces, not whole") << kCurrentRequest << current.left(8) << -1;
    QTest::newRow("sync reply behind a late current reply") << sync << current + syncReply << current.size();
    QTest::newRow("late current reply alone is no sync reply") << sync << current << -1;
    QTest::newRow("sync exception") << sync << current + WithRtuCrc(Hex("028302")) << current.size();
    QTest::newRow("CRC swapped is not found") << kCurrentRequest << SwappedCrc(current) << -1;
}

void TestReplyFrame::find()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    int length = 0;
    QCOMPARE(FindReply(ShapeOf(request), bytes, length), offset);
}

// The sync read is only sound if its reply can't be taken for any other's.
void TestReplyFrame::syncReadHasALengthOfItsOwn()
{
    ReplyShape sync;
    QVERIFY(ReplyShapeOf(BuildLineSyncFrame(kMeterAddress), sync));
    for (const auto &request : AllRequests()) {
        const QByteArray frame = FrameOf(*request);
        QVERIFY2(!frame.isEmpty(), qPrintable(QString::number(request->GetType())));
        const ReplyShape shape = ShapeOf(frame);
        QVERIFY(shape.length > 0);
        QVERIFY2(shape.header != sync.header && shape.length != sync.length,
                 qPrintable(QStringLiteral("type %1").arg(request->GetType())));
        QVERIFY2(frame.at(3) != BuildLineSyncFrame(kMeterAddress).at(3) || frame.at(1) != 0x03,
                 qPrintable(QStringLiteral("type %1 starts where the sync read does").arg(request->GetType())));
    }
}

void TestReplyFrame::withRtuCrc_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("voltage request") << Hex("0203000e0001") << kVoltageRequest;
    QTest::newRow("voltage reply") << Hex("020302089b") << kVoltageReply;
    QTest::newRow("clear energy") << Hex("0210015400020400000000") << kClearEnergyRequest;
    QTest::newRow("nothing") << QByteArray() << Hex("ffff");
}

void TestReplyFrame::withRtuCrc()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, frame);
    QCOMPARE(WithRtuCrc(body), frame);
}

void TestReplyFrame::addressedFrame_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("voltage read to 5") << kVoltageRequest << 5 << WithRtuCrc(Hex("0503000e0001"));
    QTest::newRow("to 2 unchanged") << kVoltageRequest << 2 << kVoltageRequest;
    QTest::newRow("clear energy to 247") << kClearEnergyRequest << 247 << WithRtuCrc(Hex("f710015400020400000000"));
}

void TestReplyFrame::addressedFrame()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, address);
    QFETCH(QByteArray, expected);
    const QByteArray addressed = AddressedFrame(frame, static_cast<std::uint8_t>(address));
    QCOMPARE(addressed, expected);
    // The reply it calls for names that address.
    QCOMPARE(int(ShapeOf(addressed).address), address);
}

QTEST_GUILESS_MAIN(TestReplyFrame)
#include "test_replyframe.moc"
