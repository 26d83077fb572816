#include "base/configmgr.h"
#include "base/logger.h"
#include "support/portsettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <spdlog/spdlog.h>

Q_DECLARE_METATYPE(QList<PortSetting>)
Q_DECLARE_METATYPE(QList<NetSetting>)

namespace {

// Each case gets its own folder, so QSettings' per-path cache never serves
// the content of an earlier case.
struct ConfigFolder {
    QTemporaryDir dir;
    QString File() const { return dir.path() + QStringLiteral("/cfg.conf"); }
    void Write(const QByteArray &content) const
    {
        QFile f(File());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QByteArray Read() const
    {
        QFile f(File());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Every field of the group in one comparable text.
QString DescribeServer(const ServerSetting &s)
{
    return QStringLiteral("enabled=%1 host=%2 port=%3 clientId=%4 prefix=%5 user=%6 tls=%7 caFile=%8 discovery=%9")
        .arg(s.enabled)
        .arg(s.host)
        .arg(s.port)
        .arg(s.clientId, s.prefix, s.user)
        .arg(s.tls)
        .arg(s.caFile)
        .arg(s.discovery);
}

// "port|baud|alias|address|profile" per serial row, then
// "host|port|framing|address|alias|profile" per network row, and the start-up
// option: all a file says about meters.
QString DescribeMeters(const ConfigValues &v)
{
    QStringList parts;
    for (const PortSetting &p : v.ports)
        parts << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(p.portName)
                     .arg(p.baudRate)
                     .arg(p.alias)
                     .arg(p.address)
                     .arg(p.profile);
    for (const NetSetting &n : v.nets)
        parts << QStringLiteral("%1|%2|%3|%4|%5|%6")
                     .arg(n.host)
                     .arg(n.tcpPort)
                     .arg(n.framing == NetSetting::Framing::ModbusTcp ? "tcp" : "rtu")
                     .arg(n.address)
                     .arg(n.alias, n.profile);
    parts << QStringLiteral("start=%1").arg(v.openAtStart);
    return parts.join(QLatin1Char(','));
}

} // namespace

class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartCreatesEmptyFile();
    void loadFile_data();
    void loadFile();
    void saveWritesOnlyKnownGroups();
    void saveDropsInvalidEntries();
    void hostileFileLoadsQuickly();
    void saveFailsWithoutWritableFile();
    void serverGroupLoads_data();
    void serverGroupLoads();
    void serverGroupRoundTrips_data();
    void serverGroupRoundTrips();
    void serverGroupKeptOnceWritten();
    void metersLoad_data();
    void metersLoad();
    void metersRoundTrip_data();
    void metersRoundTrip();
    void rowsBeyondTheLimitsSkipped_data();
    void rowsBeyondTheLimitsSkipped();
    void readingSpansLoadAndRoundTrip_data();
    void readingSpansLoadAndRoundTrip();
    void outOfRangeFallsBackLoggedOnce_data();
    void outOfRangeFallsBackLoggedOnce();
};

void TestConfig::firstStartCreatesEmptyFile()
{
    ConfigFolder folder;
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    QVERIFY(QFile::exists(folder.File()));
    QCOMPARE(QFile(folder.File()).size(), qint64(0));
    const ConfigValues *v = mgr->GetValues();
    QVERIFY(v);
    QCOMPARE(v->spCount, 0);
    QCOMPARE(v->price, 0.0);
    QCOMPARE(v->isEnglish, 0);
    QCOMPARE(v->fontSize, 16);
    QVERIFY(v->ports.isEmpty());

    // Nothing saved: the next start reads the empty file and its key defaults.
    QVERIFY(mgr->Load(folder.dir.path()));
    QCOMPARE(mgr->GetValues()->fontSize, 15);
}

void TestConfig::loadFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<double>("price");
    QTest::addColumn<int>("isEnglish");
    QTest::addColumn<QString>("ports");

    QTest::newRow("complete") << QByteArray("[Common]\nspCount=2\nprice=0.6\nisEnglish=1\n[Prompt]\nfont-size=20\n"
                                            "[SP]\nCOM_1=COM3\nALIAS_1=a\nBAUDRate_1=9600\n"
                                            "COM_2=COM4\nALIAS_2=b\nBAUDRate_2=19200\n")
                              << 20 << 0.6 << 1 << "COM3|9600|a,COM4|19200|b";
    QTest::newRow("font-size missing") << QByteArray("[Common]\nprice=1.5\n[Prompt]\n") << 15 << 1.5 << 0 << "";
    QTest::newRow("font-size word") << QByteArray("[Prompt]\nfont-size=big\n") << 15 << 0.0 << 0 << "";
    QTest::newRow("price word") << QByteArray("[Common]\nprice=cheap\nisEnglish=yes\n") << 15 << 0.0 << 0 << "";
    QTest::newRow("negative values: the defaults") << QByteArray("[Common]\nprice=-2\n[Prompt]\nfont-size=-3\n")
                                                   << 15 << 0.0 << 0 << "";
    QTest::newRow("hole at 2 skipped")
        << QByteArray("[Common]\nspCount=3\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=9600\n"
                      "COM_2=COM2\nBAUDRate_2=9600\nCOM_3=COM3\nALIAS_3=c\nBAUDRate_3=19200\n")
        << 15 << 0.0 << 0 << "COM1|9600|a,COM3|19200|c";
    QTest::newRow("positions above count not read")
        << QByteArray("[Common]\nspCount=1\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=9600\n"
                      "COM_2=COM2\nALIAS_2=b\nBAUDRate_2=9600\n")
        << 15 << 0.0 << 0 << "COM1|9600|a";
    QTest::newRow("baud word: 9600") << QByteArray("[Common]\nspCount=1\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=fast\n")
                                     << 15 << 0.0 << 0 << "COM1|9600|a";
    QTest::newRow("baud 0: 9600") << QByteArray("[Common]\nspCount=1\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=0\n")
                                  << 15 << 0.0 << 0 << "COM1|9600|a";
    QTest::newRow("count 0 reads nothing") << QByteArray("[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=9600\n") << 15
                                           << 0.0 << 0 << "";
    QTest::newRow("eight ports all loaded")
        << QByteArray("[Common]\nspCount=8\n[SP]\n"
                      "COM_1=P1\nALIAS_1=a1\nBAUDRate_1=9600\nCOM_2=P2\nALIAS_2=a2\nBAUDRate_2=9600\n"
                      "COM_3=P3\nALIAS_3=a3\nBAUDRate_3=9600\nCOM_4=P4\nALIAS_4=a4\nBAUDRate_4=9600\n"
                      "COM_5=P5\nALIAS_5=a5\nBAUDRate_5=9600\nCOM_6=P6\nALIAS_6=a6\nBAUDRate_6=9600\n"
                      "COM_7=P7\nALIAS_7=a7\nBAUDRate_7=9600\nCOM_8=P8\nALIAS_8=a8\nBAUDRate_8=9600\n")
        << 15 << 0.0 << 0
        << "P1|9600|a1,P2|9600|a2,P3|9600|a3,P4|9600|a4,P5|9600|a5,P6|9600|a6,P7|9600|a7,P8|9600|a8";
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\x01[[[=\n\x7f\x80=\x00", 13) << 15 << 0.0 << 0 << "";
}

void TestConfig::loadFile()
{
    QFETCH(QByteArray, content);
    ConfigFolder folder;
    folder.Write(content);
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    const ConfigValues *v = mgr->GetValues();
    QVERIFY(v);
    QTEST(v->fontSize, "fontSize");
    QTEST(v->price, "price");
    QTEST(v->isEnglish, "isEnglish");
    QTEST(DescribePorts(v->ports), "ports");
    // Loading never writes: the user's file stays byte for byte.
    QCOMPARE(folder.Read(), content);
}

void TestConfig::saveWritesOnlyKnownGroups()
{
    ConfigFolder folder;
    folder.Write("[Common]\nspCount=2\nprice=0.5\n[Extra]\nkey=value\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=9600\n"
                 "COM_2=COM2\nALIAS_2=b\nBAUDRate_2=9600\n");
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    QVERIFY(mgr->SaveAll());
    {
        QSettings s(folder.File(), QSettings::IniFormat);
        QCOMPARE(s.childGroups(), (QStringList{"Common", "Prompt", "SP"}));
        QCOMPARE(s.value("Common/spCount").toInt(), 2);
        QCOMPARE(s.value("Common/price").toDouble(), 0.5);
        QCOMPARE(s.value("Prompt/font-size").toInt(), 15);
        QCOMPARE(s.value("SP/COM_2").toString(), QStringLiteral("COM2"));
    }

    mgr->GetValues()->ports.clear();
    QVERIFY(mgr->SaveAll());
    QSettings s(folder.File(), QSettings::IniFormat);
    QCOMPARE(s.childGroups(), (QStringList{"Common", "Prompt"}));
    QCOMPARE(s.value("Common/spCount").toInt(), 0);
}

void TestConfig::saveDropsInvalidEntries()
{
    ConfigFolder folder;
    folder.Write("[Common]\nspCount=3\n[SP]\nCOM_2=COM2\nALIAS_2=b\nBAUDRate_2=9600\n");
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    QCOMPARE(mgr->GetValues()->ports.size(), 1);
    mgr->GetValues()->ports.prepend(PortSetting{QStringLiteral("COM1"), 0, QStringLiteral("a")});
    mgr->GetValues()->ports.append(PortSetting{QString(), 9600, QStringLiteral("no port")});
    mgr->GetValues()->ports.append(PortSetting{QStringLiteral("COM9"), 9600, QString()});
    QVERIFY(mgr->SaveAll());
    QCOMPARE(mgr->GetValues()->spCount, 1);
    QCOMPARE(DescribePorts(mgr->GetValues()->ports), QStringLiteral("COM2|9600|b"));

    // What was saved loads back the same.
    QVERIFY(mgr->Load(folder.dir.path()));
    QCOMPARE(DescribePorts(mgr->GetValues()->ports), QStringLiteral("COM2|9600|b"));
}

void TestConfig::hostileFileLoadsQuickly()
{
    ConfigFolder folder;
    QByteArray content("[Common]\nspCount=2147483647\nprice=1e400\nisEnglish=99999999999\n[Prompt]\nfont-size=\x01\n"
                       "[SP]\nCOM_2147483647=COMX\nALIAS_2147483647=x\nBAUDRate_2147483647=9600\n"
                       "COM_1=COM1\nALIAS_1=a\nBAUDRate_1=9600\nCOM_-5=bad\nCOM_abc=bad\n");
    folder.Write(content);
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(mgr->Load(folder.dir.path()));
    QVERIFY2(timer.elapsed() < 5000, "a huge spCount must not walk billions of positions");
    const ConfigValues *v = mgr->GetValues();
    QCOMPARE(v->spCount, 2147483647);
    QCOMPARE(v->isEnglish, 0);
    QCOMPARE(v->fontSize, 15);
    QCOMPARE(DescribePorts(v->ports), QStringLiteral("COM1|9600|a,COMX|9600|x"));
}

void TestConfig::saveFailsWithoutWritableFile()
{
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    {
        QTemporaryDir dir;
        QVERIFY(!mgr->Load(dir.path() + QStringLiteral("/missing")));
        QVERIFY(mgr->GetValues());
        QCOMPARE(mgr->GetValues()->fontSize, 16);
        QVERIFY(!mgr->SaveAll());
    }

    // The folder turns into a plain file after loading: even root can't write
    // below it, and SaveAll must report that instead of claiming success.
    ConfigFolder folder;
    const QString dataDir = folder.dir.path() + QStringLiteral("/meter");
    QVERIFY(QDir().mkpath(dataDir));
    QVERIFY(mgr->Load(dataDir));
    QVERIFY(QFile::remove(dataDir + QStringLiteral("/cfg.conf")));
    QVERIFY(QDir().rmdir(dataDir));
    QFile blocker(dataDir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    mgr->GetValues()->fontSize = 22;
    QVERIFY(!mgr->SaveAll());
}

void TestConfig::serverGroupLoads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("server");
    const QString defaults = DescribeServer(ServerSetting());
    QTest::newRow("old file without the group")
        << QByteArray("[Common]\nspCount=1\nprice=0.6\n[SP]\nCOM_1=COM3\nALIAS_1=a\nBAUDRate_1=9600\n") << defaults;
    QTest::newRow("empty file") << QByteArray() << defaults;
    QTest::newRow("empty group") << QByteArray("[Server]\n") << defaults;
    QTest::newRow("complete")
        << QByteArray("[Server]\nenabled=1\nhost=broker.lan\nport=8883\nclientId=desk-1\nprefix=site/a\n"
                      "user=ops\ntls=1\ncaFile=/etc/ssl/ca.pem\ndiscovery=0\n")
        << "enabled=1 host=broker.lan port=8883 clientId=desk-1 prefix=site/a user=ops tls=1 "
           "caFile=/etc/ssl/ca.pem discovery=0";
    QTest::newRow("words for numbers fall back")
        << QByteArray("[Server]\nenabled=yes\nport=mqtt\ntls=on\ndiscovery=off\n") << defaults;
    QTest::newRow("port out of range: 1883")
        << QByteArray("[Server]\nport=70000\n")
        << "enabled=0 host= port=1883 clientId= prefix=meter user= tls=0 caFile= discovery=1";
    QTest::newRow("host with spaces around, commas in a path")
        << QByteArray("[Server]\nenabled=1\nhost=  10.0.0.5 \ncaFile=/tmp/a,b.pem\n")
        << "enabled=1 host=10.0.0.5 port=1883 clientId= prefix=meter user= tls=0 caFile=/tmp/a,b.pem discovery=1";
    QTest::newRow("no password key is read")
        << QByteArray("[Server]\nuser=ops\npassword=secret\n")
        << "enabled=0 host= port=1883 clientId= prefix=meter user=ops tls=0 caFile= discovery=1";
}

void TestConfig::serverGroupLoads()
{
    QFETCH(QByteArray, content);
    ConfigFolder folder;
    folder.Write(content);
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    QTEST(DescribeServer(mgr->GetValues()->server), "server");
    QCOMPARE(folder.Read(), content);
}

void TestConfig::serverGroupRoundTrips_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("discovery");
    QTest::newRow("plain") << true << "127.0.0.1" << 1883 << "" << "meter" << "" << false << "" << true;
    QTest::newRow("tls with a CA") << true << "mqtt.example.org" << 8883 << "desk" << "plant/east" << "ops" << true
                                   << "/etc/ssl/certs/ca, old.pem" << false;
    QTest::newRow("disabled, unicode user") << false << "broker" << 1 << "客户端" << "电表" << "用户 1" << false << ""
                                            << true;
    QTest::newRow("ipv6 and top port") << true << "::1" << 65535 << "x" << "m" << "u" << false << "" << false;
}

void TestConfig::serverGroupRoundTrips()
{
    ConfigFolder folder;
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    ServerSetting &server = mgr->GetValues()->server;
    QFETCH(bool, enabled);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, clientId);
    QFETCH(QString, prefix);
    QFETCH(QString, user);
    QFETCH(bool, tls);
    QFETCH(QString, caFile);
    QFETCH(bool, discovery);
    server = ServerSetting{enabled, host, port, clientId, prefix, user, tls, caFile, discovery};
    const QString saved = DescribeServer(server);
    QVERIFY(mgr->SaveAll());
    QVERIFY(mgr->Load(folder.dir.path()));
    QCOMPARE(DescribeServer(mgr->GetValues()->server), saved);
    // The other groups are untouched by it.
    QSettings s(folder.File(), QSettings::IniFormat);
    QCOMPARE(s.childGroups(), (QStringList{"Common", "Prompt", "Server"}));
}

// A group once in the file stays there, even when set back to the defaults.
void TestConfig::serverGroupKeptOnceWritten()
{
    ConfigFolder folder;
    folder.Write("[Server]\nenabled=1\nhost=b\n");
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    mgr->GetValues()->server = ServerSetting();
    QVERIFY(mgr->SaveAll());
    QSettings s(folder.File(), QSettings::IniFormat);
    QVERIFY(s.childGroups().contains(QStringLiteral("Server")));
    QCOMPARE(s.value("Server/enabled").toInt(), 0);
    QCOMPARE(s.value("Server/port").toInt(), 1883);
    QCOMPARE(s.value("Server/prefix").toString(), QStringLiteral("meter"));
}

void TestConfig::metersLoad_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("meters");
    QTest::newRow("old file: no address, no network group")
        << QByteArray("[Common]\nspCount=2\nprice=0.6\n[SP]\nCOM_1=COM3\nALIAS_1=a\nBAUDRate_1=9600\n"
                      "COM_2=/dev/serial/by-id/usb-FTDI-if00\nALIAS_2=b\nBAUDRate_2=19200\n")
        << "COM3|9600|a|2|default,/dev/serial/by-id/usb-FTDI-if00|19200|b|2|default,start=0";
    QTest::newRow("addresses, invalid ones fall back to 2")
        << QByteArray("[Common]\nspCount=5\n[SP]\nCOM_1=P1\nALIAS_1=a\nBAUDRate_1=9600\nADDR_1=5\n"
                      "COM_2=P1\nALIAS_2=b\nBAUDRate_2=9600\nADDR_2=0\n"
                      "COM_3=P1\nALIAS_3=c\nBAUDRate_3=9600\nADDR_3=248\n"
                      "COM_4=P1\nALIAS_4=d\nBAUDRate_4=9600\nADDR_4=five\n"
                      "COM_5=P1\nALIAS_5=e\nBAUDRate_5=9600\nADDR_5=247\n")
        << "P1|9600|a|5|default,P1|9600|b|2|default,P1|9600|c|2|default,P1|9600|d|2|default,"
           "P1|9600|e|247|default,start=0";
    QTest::newRow("network rows in both framings")
        << QByteArray("[Common]\nnetCount=3\nopenAtStart=1\n[NET]\n"
                      "HOST_1=10.0.0.7\nTCPPORT_1=4001\nFRAMING_1=rtu\nADDR_1=3\nALIAS_1=gw\n"
                      "HOST_2=plc.lan\nTCPPORT_2=502\nFRAMING_2=tcp\nALIAS_2=plc\n"
                      "HOST_3=10.0.0.8\nTCPPORT_3=4002\nALIAS_3=nf\n")
        << "10.0.0.7|4001|rtu|3|gw|default,plc.lan|502|tcp|2|plc|default,10.0.0.8|4002|rtu|2|nf|default,start=1";
    QTest::newRow("unusable network rows skipped")
        << QByteArray("[Common]\nnetCount=5\n[NET]\n"
                      "HOST_1=\nTCPPORT_1=4001\nALIAS_1=nohost\n"
                      "HOST_2=h\nTCPPORT_2=70000\nALIAS_2=bigport\n"
                      "HOST_3=h\nTCPPORT_3=0\nALIAS_3=zeroport\n"
                      "HOST_4=h\nTCPPORT_4=4001\n"
                      "HOST_5=h\nTCPPORT_5=4005\nALIAS_5=ok\n")
        << "h|4005|rtu|2|ok|default,start=0";
    QTest::newRow("network rows above the count not read")
        << QByteArray("[Common]\nnetCount=1\n[NET]\nHOST_1=a\nTCPPORT_1=1\nALIAS_1=x\n"
                      "HOST_2=b\nTCPPORT_2=2\nALIAS_2=y\n")
        << "a|1|rtu|2|x|default,start=0";
    QTest::newRow("profiles of serial and network rows, an empty one the default")
        << QByteArray("[Common]\nspCount=2\nnetCount=1\n[SP]\nCOM_1=P1\nALIAS_1=a\nBAUDRate_1=9600\nPROFILE_1=sdm120\n"
                      "COM_2=P1\nALIAS_2=b\nBAUDRate_2=9600\nADDR_2=3\nPROFILE_2=\n"
                      "[NET]\nHOST_1=gw\nTCPPORT_1=502\nFRAMING_1=tcp\nALIAS_1=c\nPROFILE_1= my-meter \n")
        << "P1|9600|a|2|sdm120,P1|9600|b|3|default,gw|502|tcp|2|c|my-meter,start=0";
    QTest::newRow("network group without count") << QByteArray("[NET]\nHOST_1=a\nTCPPORT_1=1\nALIAS_1=x\n")
                                                  << "start=0";
    QTest::newRow("openAtStart not 1 means off") << QByteArray("[Common]\nopenAtStart=2\n") << "start=0";
    QTest::newRow("openAtStart word") << QByteArray("[Common]\nopenAtStart=yes\n") << "start=0";
}

void TestConfig::metersLoad()
{
    QFETCH(QByteArray, content);
    ConfigFolder folder;
    folder.Write(content);
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    QTEST(DescribeMeters(*mgr->GetValues()), "meters");
    QCOMPARE(folder.Read(), content);
}

void TestConfig::metersRoundTrip_data()
{
    using F = NetSetting::Framing;
    QTest::addColumn<QList<PortSetting>>("ports");
    QTest::addColumn<QList<NetSetting>>("nets");
    QTest::addColumn<int>("openAtStart");
    QTest::newRow("serial only, default address")
        << QList<PortSetting>{{"COM3", 9600, "a", 2}} << QList<NetSetting>{} << 0;
    QTest::newRow("two addresses on one typed path")
        << QList<PortSetting>{{"/dev/serial/by-id/usb-1a86-if00", 9600, "kitchen", 2},
                              {"/dev/serial/by-id/usb-1a86-if00", 9600, "garage", 5}}
        << QList<NetSetting>{} << 1;
    QTest::newRow("network only")
        << QList<PortSetting>{}
        << QList<NetSetting>{{"10.1.2.3", 4001, F::RtuOverTcp, 7, "gw"}, {"::1", 65535, F::ModbusTcp, 247, "电表"}}
        << 1;
    QTest::newRow("twelve rows")
        << QList<PortSetting>{{"P1", 9600, "s1", 1},  {"P2", 19200, "s2", 2}, {"P3", 9600, "s3", 3},
                              {"P4", 9600, "s4", 4},  {"P5", 9600, "s5", 5},  {"P6", 9600, "s6", 6}}
        << QList<NetSetting>{{"h1", 1, F::RtuOverTcp, 11, "n1"}, {"h2", 2, F::ModbusTcp, 12, "n2"},
                             {"h3", 3, F::RtuOverTcp, 13, "n3"}, {"h4", 4, F::ModbusTcp, 14, "n4"},
                             {"h5", 5, F::RtuOverTcp, 15, "n5"}, {"h6", 6, F::ModbusTcp, 16, "n6"}}
        << 0;
    // Beyond the six rows the dialog first shows, profiles on both kinds.
    QList<PortSetting> serial;
    QList<NetSetting> network;
    for (int i = 1; i <= 20; ++i) {
        const QString profile = i % 3 == 0 ? QStringLiteral("sdm120") : kDefaultProfile;
        serial.append({QStringLiteral("/dev/ttyUSB%1").arg(i % 2), 9600, QStringLiteral("s%1").arg(i), i, profile});
        network.append({"10.0.0.9", 502, F::ModbusTcp, i, QStringLiteral("n%1").arg(i), profile});
    }
    QTest::newRow("twenty rows of each") << serial << network << 1;
}

void TestConfig::metersRoundTrip()
{
    QFETCH(QList<PortSetting>, ports);
    QFETCH(QList<NetSetting>, nets);
    QFETCH(int, openAtStart);
    ConfigFolder folder;
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    ConfigValues *v = mgr->GetValues();
    v->ports = ports;
    v->nets = nets;
    v->openAtStart = openAtStart;
    const QString saved = DescribeMeters(*v);
    QVERIFY(mgr->SaveAll());
    QVERIFY(mgr->Load(folder.dir.path()));
    QCOMPARE(DescribeMeters(*mgr->GetValues()), saved);

    // An older version reads the serial rows from the keys it always had.
    QSettings s(folder.File(), QSettings::IniFormat);
    QCOMPARE(s.value("Common/spCount").toInt(), ports.size());
    for (int i = 0; i < ports.size(); ++i) {
        const QString n = QString::number(i + 1);
        QCOMPARE(s.value("SP/COM_" + n).toString(), ports[i].portName);
        QCOMPARE(s.value("SP/BAUDRate_" + n).toInt(), ports[i].baudRate);
        QCOMPARE(s.value("SP/ALIAS_" + n).toString(), ports[i].alias);
    }
    QCOMPARE(s.childGroups().contains(QStringLiteral("NET")), !nets.isEmpty());
}

void TestConfig::rowsBeyondTheLimitsSkipped_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("serialRows");
    QTest::addColumn<int>("networkRows");
    QTest::addColumn<QString>("lastSerialAlias");
    const auto serialRows = [](int count, bool twoLines) {
        QByteArray text;
        for (int i = 1; i <= count; ++i)
            text += QStringLiteral("COM_%1=%2\nALIAS_%1=s%1\nBAUDRate_%1=9600\nADDR_%1=%3\n")
                        .arg(i)
                        .arg(twoLines ? QStringLiteral("P%1").arg(i % 2) : QStringLiteral("P"))
                        .arg((i - 1) % 247 + 1)
                        .toUtf8();
        return text;
    };
    const auto networkRows = [](int count) {
        QByteArray text;
        for (int i = 1; i <= count; ++i)
            text += QStringLiteral("HOST_%1=10.0.0.%2\nTCPPORT_%1=502\nALIAS_%1=n%1\nADDR_%1=%1\n")
                        .arg(i)
                        .arg(i % 2)
                        .toUtf8();
        return text;
    };
    // 250 addresses on one line: the line takes 247, the rows on another go on.
    QTest::newRow("one line full")
        << "[Common]\nspCount=251\n[SP]\n" + serialRows(250, false) +
               "COM_251=Q\nALIAS_251=last\nBAUDRate_251=9600\n"
        << 248 << 0 << "last";
    QTest::newRow("the program full")
        << "[Common]\nspCount=200\nnetCount=60\n[SP]\n" + serialRows(200, true) + "[NET]\n" +
               networkRows(60)
        << 200 << 50 << "s200";
}

// A file written by hand may hold more meters than the lines or the program
// take: the rows past a limit are left out, the others load.
void TestConfig::rowsBeyondTheLimitsSkipped()
{
    QFETCH(QByteArray, content);
    ConfigFolder folder;
    folder.Write(content);
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    const ConfigValues *v = mgr->GetValues();
    QTEST(static_cast<int>(v->ports.size()), "serialRows");
    QTEST(static_cast<int>(v->nets.size()), "networkRows");
    QTEST(v->ports.last().alias, "lastSerialAlias");
}

void TestConfig::readingSpansLoadAndRoundTrip_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("rawDays");
    QTest::addColumn<int>("tenMinuteDays");

    QTest::newRow("missing: 7 days and 3 years") << QByteArray("[Common]\nprice=1\n") << 7 << 1095;
    QTest::newRow("given") << QByteArray("[Common]\nkeepRawDays=2\nkeepTenMinuteDays=400\n") << 2 << 400;
    QTest::newRow("zero or negative: the default")
        << QByteArray("[Common]\nkeepRawDays=0\nkeepTenMinuteDays=-5\n") << 7 << 1095;
    QTest::newRow("words: the default") << QByteArray("[Common]\nkeepRawDays=week\nkeepTenMinuteDays=1e3\n") << 7
                                        << 1095;
    QTest::newRow("in another group: not read") << QByteArray("[Prompt]\nkeepRawDays=3\n") << 7 << 1095;
}

void TestConfig::readingSpansLoadAndRoundTrip()
{
    QFETCH(QByteArray, content);
    QFETCH(int, rawDays);
    QFETCH(int, tenMinuteDays);
    ConfigFolder folder;
    folder.Write(content);
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    QCOMPARE(mgr->GetValues()->keepRawDays, rawDays);
    QCOMPARE(mgr->GetValues()->keepTenMinuteDays, tenMinuteDays);

    mgr->GetValues()->keepRawDays = rawDays + 1;
    QVERIFY(mgr->SaveAll());
    ConfigFolder copy;
    copy.Write(folder.Read());
    QVERIFY(mgr->Load(copy.dir.path()));
    QCOMPARE(mgr->GetValues()->keepRawDays, rawDays + 1);
    QCOMPARE(mgr->GetValues()->keepTenMinuteDays, tenMinuteDays);
}

void TestConfig::outOfRangeFallsBackLoggedOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("values"); // what the program takes
    QTest::addColumn<QString>("logLine");

    // font-size price keepRawDays keepTenMinuteDays isEnglish | first port | server port
    QTest::newRow("font size that blanks the panel") << QByteArray("[Prompt]\nfont-size=2147483647\n")
                                                      << "15 0 7 1095 0 | - | 1883"
                                                      << "[Prompt] font-size=2147483647 is not in 8..72; 15 used";
    QTest::newRow("font size below the dialog's") << QByteArray("[Prompt]\nfont-size=7\n")
                                                   << "15 0 7 1095 0 | - | 1883"
                                                   << "[Prompt] font-size=7 is not in 8..72; 15 used";
    QTest::newRow("font size at the top kept") << QByteArray("[Prompt]\nfont-size=72\n")
                                                << "72 0 7 1095 0 | - | 1883" << "";
    QTest::newRow("price nan") << QByteArray("[Common]\nprice=nan\n") << "15 0 7 1095 0 | - | 1883"
                               << "[Common] price=nan is not in 0..9999.99; 0 used";
    QTest::newRow("price infinite") << QByteArray("[Common]\nprice=inf\n") << "15 0 7 1095 0 | - | 1883"
                                    << "[Common] price=inf is not in 0..9999.99; 0 used";
    QTest::newRow("price above the dialog's") << QByteArray("[Common]\nprice=10000\n")
                                              << "15 0 7 1095 0 | - | 1883"
                                              << "[Common] price=10000 is not in 0..9999.99; 0 used";
    QTest::newRow("price kept") << QByteArray("[Common]\nprice=0.75\n") << "15 0.75 7 1095 0 | - | 1883" << "";
    QTest::newRow("raw days beyond ten years") << QByteArray("[Common]\nkeepRawDays=99999\n")
                                               << "15 0 7 1095 0 | - | 1883"
                                               << "[Common] keepRawDays=99999 is not in 1..3660; 7 used";
    QTest::newRow("10-minute days zero") << QByteArray("[Common]\nkeepTenMinuteDays=0\n")
                                         << "15 0 7 1095 0 | - | 1883"
                                         << "[Common] keepTenMinuteDays=0 is not in 1..36600; 1095 used";
    QTest::newRow("language flag 99") << QByteArray("[Common]\nisEnglish=99\n") << "15 0 7 1095 0 | - | 1883"
                                      << "[Common] isEnglish=99 is not in 0..1; 0 used";
    QTest::newRow("address 0 of a row") << QByteArray("[Common]\nspCount=1\n[SP]\nCOM_1=COM1\nALIAS_1=a\n"
                                                      "BAUDRate_1=19200\nADDR_1=0\n")
                                        << "15 0 7 1095 0 | COM1 19200 2 | 1883"
                                        << "[SP] ADDR_1=0 is not in 1..247; 2 used";
    QTest::newRow("baud 12345 of a row") << QByteArray("[Common]\nspCount=1\n[SP]\nCOM_1=COM1\nALIAS_1=a\n"
                                                       "BAUDRate_1=12345\nADDR_1=9\n")
                                         << "15 0 7 1095 0 | COM1 9600 9 | 1883"
                                         << "[SP] BAUDRate_1=12345 is not a baud rate; 9600 used";
    QTest::newRow("MQTT port 0") << QByteArray("[Server]\nport=0\n") << "15 0 7 1095 0 | - | 1883"
                                 << "[Server] port=0 is not in 1..65535; 1883 used";
    QTest::newRow("MQTT port kept") << QByteArray("[Server]\nport=8883\n") << "15 0 7 1095 0 | - | 8883" << "";
}

// A value the dialogs would refuse is read as its default, with one log line.
void TestConfig::outOfRangeFallsBackLoggedOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, values);
    QFETCH(QString, logLine);
    static QTemporaryDir logDir;
    QVERIFY(InitLogger(logDir.path()));
    const auto logText = [] {
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger> &logger) { logger->flush(); });
        QFile file(LogFilePath(logDir.path()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const int before = logText().count(QStringLiteral("cfg.conf: "));

    ConfigFolder folder;
    folder.Write(content);
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    const ConfigValues *v = mgr->GetValues();
    const QString port = v->ports.isEmpty() ? QStringLiteral("-")
                                            : QStringLiteral("%1 %2 %3")
                                                  .arg(v->ports.first().portName)
                                                  .arg(v->ports.first().baudRate)
                                                  .arg(v->ports.first().address);
    QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 | %6 | %7")
                 .arg(v->fontSize)
                 .arg(v->price)
                 .arg(v->keepRawDays)
                 .arg(v->keepTenMinuteDays)
                 .arg(v->isEnglish)
                 .arg(port)
                 .arg(v->server.port),
             values);
    const QString text = logText();
    QCOMPARE(text.count(QStringLiteral("cfg.conf: ")) - before, logLine.isEmpty() ? 0 : 1);
    if (!logLine.isEmpty())
        QVERIFY2(text.contains(QStringLiteral("cfg.conf: ") + logLine), qPrintable(text.right(300)));
}

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
