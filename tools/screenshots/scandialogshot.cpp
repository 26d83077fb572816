#include "scandialogshot.h"

#include "fakebus.h"
#include "profiles/meterprofile.h"
#include "ui/scandialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <cstdio>

bool SaveScanDialog(const QString &folder, const QString &name)
{
    FakeMeter first;
    FakeMeter second;
    first.SetAddress(5);
    first.SetVoltage(229.4);
    second.SetProfile(*ProfileRegistry::GetInstance()->Find(QStringLiteral("sdm120")));
    second.SetAddress(12);
    second.SetVoltage(231.8);
    FakeBus bus;
    bus.Attach(first);
    bus.Attach(second);
    if (!bus.OpenPty())
        return false;
    MeterEndpoint line;
    line.device = bus.PortPath();
    ScanDialog dialog(line, [](const BusScanFinding &) { return true; });
    dialog.show();
    dialog.findChild<QSpinBox *>(QStringLiteral("lastAddressSpinBox"))->setValue(32);
    QEventLoop ended;
    QObject::connect(&dialog, &ScanDialog::ScanEnded, &ended, &QEventLoop::quit);
    if (!dialog.StartScan())
        return false;
    ended.exec();
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("foundTable"));
    if (table->rowCount() > 0)
        qobject_cast<QPushButton *>(table->cellWidget(0, table->columnCount() - 1))->click();
    QApplication::processEvents();
    const QString path = folder + QLatin1Char('/') + name;
    const bool ok = dialog.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}
