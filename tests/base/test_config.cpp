#include "base/configmgr.h"
#include "support/portsettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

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
    QTest::newRow("negative values kept") << QByteArray("[Common]\nprice=-2\n[Prompt]\nfont-size=-3\n") << -3 << -2.0
                                          << 0 << "";
    QTest::newRow("hole at 2 skipped")
        << QByteArray("[Common]\nspCount=3\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=9600\n"
                      "COM_2=COM2\nBAUDRate_2=9600\nCOM_3=COM3\nALIAS_3=c\nBAUDRate_3=19200\n")
        << 15 << 0.0 << 0 << "COM1|9600|a,COM3|19200|c";
    QTest::newRow("positions above count not read")
        << QByteArray("[Common]\nspCount=1\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=9600\n"
                      "COM_2=COM2\nALIAS_2=b\nBAUDRate_2=9600\n")
        << 15 << 0.0 << 0 << "COM1|9600|a";
    QTest::newRow("baud word skipped") << QByteArray("[Common]\nspCount=1\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=fast\n")
                                       << 15 << 0.0 << 0 << "";
    QTest::newRow("baud 0 loaded") << QByteArray("[Common]\nspCount=1\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=0\n")
                                   << 15 << 0.0 << 0 << "COM1|0|a";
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
    folder.Write("[Common]\nspCount=3\n[SP]\nCOM_1=COM1\nALIAS_1=a\nBAUDRate_1=0\n"
                 "COM_2=COM2\nALIAS_2=b\nBAUDRate_2=9600\n");
    ConfigMgr *mgr = ConfigMgr::GetInstance();
    QVERIFY(mgr->Load(folder.dir.path()));
    QCOMPARE(mgr->GetValues()->ports.size(), 2);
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

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
