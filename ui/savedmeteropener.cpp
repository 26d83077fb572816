#include "ui/savedmeteropener.h"

#include <QMessageBox>

QString FailedMetersText(const QStringList &failed)
{
    QStringList lines = failed.mid(0, kMostFailedRowsShown);
    if (failed.size() > kMostFailedRowsShown)
        lines << SavedMeterOpener::tr("……以及另外 %1 个").arg(failed.size() - kMostFailedRowsShown);
    return SavedMeterOpener::tr("以下电能表未能打开：") + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

SavedMeterOpener::SavedMeterOpener(QObject *parent) : QObject(parent) {}

void SavedMeterOpener::Start(const QList<PortSetting> &ports, const QList<NetSetting> &nets)
{
    OpenSavedMeters(ports, nets, this, [this](const QStringList &failed) { Finish(failed); });
}

void SavedMeterOpener::Finish(const QStringList &failed)
{
    if (!failed.isEmpty())
        QMessageBox::warning(nullptr, tr("警告"), FailedMetersText(failed));
    emit Finished(failed);
    deleteLater();
}
